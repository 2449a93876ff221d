// What the chain needs of an amount beyond the rule's operations: the
// chain is built on the simulator's exact native amounts
// (strategy/native_amount.hpp), with their own names; this header adds only
// the identity of a state and the host's "differs" test.
#pragma once

#include "strategy/native_amount.hpp"

#include <bit>
#include <cstdint>

namespace qv::odds {

// balance != initial_balance as the host tests it. Amounts here are never
// NaN (refused on the way in), so "neither below nor above" is equality.
inline bool differs(const NativeAmount& x, const NativeAmount& y) { return lt(x, y) || gt(x, y); }

// The identity of an amount in the chain: its value. A host integer and a
// float of the same value go on alike (within NativeAmount::limit every
// step gives the same value either way: the exact result of an integer step
// is an integer a double holds exactly, and rounding leaves it), and so do
// 0.0 and -0.0, so each value is one state, its double's bits with the
// zero's sign cleared.
inline std::uint64_t key_of(const NativeAmount& a) noexcept {
    const double v = a.as_double();
    return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v);
}

}  // namespace qv::odds

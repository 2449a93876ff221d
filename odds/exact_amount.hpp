// The exact amount the chain is built on: the simulator's native amount (a
// tagged 64-bit integer or double with the host's promotion rules and
// two-decimal rounding), reached only through this header so that the rest
// of odds/ names it once.
//
// Besides the type, this adapter gives what the chain needs of an amount and
// the rule's templates do not: taking a host number in, telling whether it
// is a host integer, its value as a double, and the identity of a state.
#pragma once

#include "strategy/amount.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace qv::odds {

using Amount = NativeAmount;

// The largest magnitude of an integer amount.
inline constexpr std::int64_t integer_range = Amount::limit;

// An exact int or float of the host as an amount; false for anything else
// (bool, int subclasses, Decimal, integers beyond integer_range).
inline bool amount_of(PyObject* value, Amount& out) noexcept { return Amount::of(value, out); }

// A host integer as an amount (not held exactly beyond integer_range).
inline Amount integer_amount(std::int64_t v) { return Amount::whole(v); }

inline bool is_integer(const Amount& a) noexcept { return a.is_whole(); }

// The value as the host converts it to a float: exact for integers.
inline double value_of(const Amount& a) noexcept { return a.as_double(); }

// Whether the amount is held exactly: an integer step whose result leaves
// integer_range gives an amount that is not, and so does every step after it.
inline bool is_exact(const Amount& a) noexcept { return a.in_range(); }

inline bool is_finite(const Amount& a) noexcept {
    return is_exact(a) && (is_integer(a) || std::isfinite(value_of(a)));
}

// The amount as a host int or float.
inline Ref host_value(const Amount& a) { return a.to_host(); }

// balance != initial_balance as the host tests it. Amounts here are never
// NaN (refused on the way in), so "neither below nor above" is equality.
inline bool differs(const Amount& x, const Amount& y) { return lt(x, y) || gt(x, y); }

// The identity of an amount in the chain: its value. A host integer and a
// float of the same value go on alike (within integer_range every step
// gives the same value either way: the exact result of an integer step is
// an integer a double holds exactly, and rounding leaves it), and so do 0.0
// and -0.0, so each value is one state, its double's bits with the zero's
// sign cleared.
inline std::uint64_t key_of(const Amount& a) noexcept {
    const double v = value_of(a);
    return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v);
}

}  // namespace qv::odds

// One simulated play on native amounts (native_amount.hpp) with the native wheel:
// the general native path, for every play whose arguments are plain host
// integers (within +-2**53) or floats, drawing from the held state of the
// stock generator.
//
// It gives the host's results step for step. A step that leaves the native
// range, or a checkpoint after which the generator is no longer the stock
// one, ends it with a plain status, the play standing just before that
// step; the caller carries on with host amounts from there.
#pragma once

#include "strategy/native_amount.hpp"
#include "strategy/host_play.hpp"
#include "strategy/wheel/wheel.hpp"

namespace qv {

// The four arguments as native amounts, and as the host passed them.
struct NativeArgs {
    NativeAmount unit, start, target, limit;
    PlayArgs host;
};

// False when an argument has no native form.
bool native_args(PlayArgs args, NativeArgs& out) noexcept;

// How a stretch of native spins ended.
enum class Ended { reached, missed, out_of_range, not_stock };

// Spins left before the next checkpoint, shared by the plays of one call.
struct Budget {
    long left;
};

// A play in progress on native amounts.
struct NativeState {
    NativeAmount balance, bet;
    PlayPoint at;
};

// The opening values of a play; false when one leaves the range.
bool native_opening(const NativeArgs& a, NativeState& s);

// Spins from `s` until the play ends or is handed on. Throws PyErrOccurred
// for the refused opening bet, and for an error or interrupt at a checkpoint.
Ended native_spins(wheel::HostWheel& w, Budget& budget, const NativeArgs& a, NativeState& s);

// The rest of a play that native_spins handed on (the wheel is let go).
bool finish_handed_on(wheel::HostWheel& w, const NativeArgs& a, const NativeState& s);

// A whole play: native while it can be, then on host amounts.
bool native_play(wheel::HostWheel& w, Budget& budget, const NativeArgs& a);

}  // namespace qv

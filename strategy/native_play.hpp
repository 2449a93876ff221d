// Simulated plays on native amounts (native_amount.hpp) with the native
// wheel: the general native path, for every play whose arguments are plain
// host integers (within +-2**53) or floats, drawing from the held state of
// the stock generator.
//
// It gives the host's results step for step. A step that leaves the native
// range, or a checkpoint after which the generator is no longer the stock
// one, stops it with a plain status, the play standing just before that
// step; hand_off.hpp carries it on from there.
#pragma once

#include "strategy/host_play.hpp"
#include "strategy/native_amount.hpp"
#include "strategy/wheel/wheel.hpp"

namespace qv {

// The four arguments as native amounts, and as the host passed them.
struct NativeArgs {
    NativeAmount unit, start, target, limit;
    PlayArgs host;
};

// False when an argument has no native form.
bool native_args(PlayArgs args, NativeArgs& out) noexcept;

// A play in progress on native amounts.
struct NativeState {
    NativeAmount balance, bet;
    PlayPoint at;
};

// The opening values of a play; false when one leaves the range.
bool native_opening(const NativeArgs& a, NativeState& s);

// How a stretch of native spins stopped.
enum class Ended { reached, missed, out_of_range, not_stock };

// Spins from `s` until the play ends or leaves the native path. Throws
// PyErrOccurred for the refused opening bet, and for an error or interrupt
// at a checkpoint.
Ended native_spins(wheel::HostWheel& w, const NativeArgs& a, NativeState& s);

}  // namespace qv

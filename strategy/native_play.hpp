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

#include "strategy/play.hpp"
#include "strategy/wheel/wheel.hpp"

namespace qv {

// Spins from `s` until the play ends or leaves the native path. Throws
// PyErrOccurred for the refused opening bet, and for an error or interrupt
// at a checkpoint.
Ended native_spins(wheel::HostWheel& w, const NativeArgs& a, NativeState& s);

}  // namespace qv

// The one hand-off between the play paths. A play runs in whole steps
// (cents_play.hpp) where the call's plays are for them, else on native
// amounts (native_play.hpp), and on host amounts (host_play.hpp) from the
// step where it leaves the native range or where a checkpoint finds the
// shared generator no longer the stock one. Whichever path a play leaves,
// it leaves it here, standing at the step it has not yet made, for the
// next path down that can carry it.
#pragma once

#include "strategy/cents_play.hpp"
#include "strategy/native_play.hpp"

namespace qv {

// Where a play that left a path goes on: on native amounts (it left the
// steps) or on host amounts (it left the native range, or the generator
// stopped being the stock one).
enum class Next { native, host };

// The rest of a play from `s`, on the path `next` and below; whether it
// reached the goal.
bool carry_on(wheel::HostWheel& w, const NativeArgs& a, Next next, NativeState s);

// The play in progress in `cents`, whose last play() stopped with `stop`,
// to its end: through checkpoints, and down the paths if it leaves them.
bool finish_in_cents(wheel::HostWheel& w, const NativeArgs& a, CentsPlays& cents, CentsPlays::Stop stop,
                     long reached);

// A whole play from its opening on native amounts, then on host amounts.
bool native_play(wheel::HostWheel& w, const NativeArgs& a);

}  // namespace qv

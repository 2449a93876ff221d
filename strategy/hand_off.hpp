// The one hand-off between the play paths, and the one place that chooses
// among them. A play runs in whole steps (cents_play.hpp) where the call's
// plays are for them, else on native amounts (native_play.hpp), and on host
// amounts (host_play.hpp) from the step where it leaves the native range or
// where a checkpoint finds the shared generator no longer the stock one.
// Whichever path a play leaves, it leaves it here, standing at the step it
// has not yet made, for the next path down that can carry it.
#pragma once

#include "strategy/cents_play.hpp"
#include "strategy/host_play.hpp"
#include "strategy/native_play.hpp"

#include <memory>

namespace qv {

// One whole play on the held wheel: in whole steps where it can be, else
// native; whether it reached the goal.
bool play_one(wheel::HostWheel& w, const NativeArgs& a);

// The runs of an estimate on the held wheel: the plays in whole steps back
// to back (prepared at the first), or one native play at a time.
class NativeRuns {
public:
    explicit NativeRuns(const NativeArgs& a) : a_(a) {}

    // Whether the plays are known to be for the steps (after the first play()).
    bool for_steps() const noexcept { return cents_ != nullptr; }

    // Plays until `runs` runs have ended, or a play in progress has ended
    // on its own after a checkpoint (then the caller looks at its namespace
    // again); adds the runs ended to `run` and their successes to `result`.
    void play(wheel::HostWheel& w, long runs, long& run, long& result);

private:
    const NativeArgs& a_;
    bool prepared_ = false;
    std::unique_ptr<CentsPlays> cents_;  // null: the plays are not for cents
};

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

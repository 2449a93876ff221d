// What every play path shares: the arguments as the host passed them and as
// native amounts, where a play stands (PlayPoint), a play in progress on
// native amounts, and how a stretch of native spins ended. The paths
// (cents_play.hpp, native_play.hpp, host_play.hpp) build on this alone;
// only the hand-off (hand_off.hpp) knows them together.
#pragma once

#include "common/ref.hpp"
#include "strategy/native_amount.hpp"
#include "strategy/rule.hpp"

namespace qv {

// Where a play stands: the step it does next, the hit of the number drawn
// when that step is the settlement, and whether the opening bet still has
// to be checked (at the first open window).
struct PlayPoint {
    enum class Step { window, take, settle };
    Step step = Step::window;
    rule::Hit hit = rule::Hit::miss;
    bool first = true;
};

// The arguments as the host passed them: base_unit, initial_balance, goal,
// max_loss.
using PlayArgs = PyObject* const*;

// The four arguments as native amounts, and as the host passed them.
struct NativeArgs {
    NativeAmount unit, start, target, limit;
    PlayArgs host;
};

// False when an argument has no native form.
bool native_args(PlayArgs args, NativeArgs& out) noexcept;

// The same four native amounts (the host's objects aside).
inline bool same_amounts(const NativeArgs& a, const NativeArgs& b) noexcept {
    return a.unit.same_as(b.unit) && a.start.same_as(b.start) && a.target.same_as(b.target) &&
           a.limit.same_as(b.limit);
}

// A play in progress on native amounts.
struct NativeState {
    NativeAmount balance, bet;
    PlayPoint at;
};

// The opening values of a play; false when one leaves the range.
bool native_opening(const NativeArgs& a, NativeState& s);

// How a stretch of native spins stopped.
enum class Ended { reached, missed, out_of_range, not_stock };

// A bet that rounds to 0 or less never moves the balance towards either
// bound: the ValueError that refuses it, on every path.
[[noreturn]] void endless_play(PyObject* bet);

}  // namespace qv

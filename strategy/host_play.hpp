// One simulated play on host amounts, drawing through the host's own
// random.randint: the rule on host objects, always right, for any values
// the host passes. The native plays hand a play over to it, at the step
// where they stand, when their values leave the native range or the shared
// generator stops being the stock one.
#pragma once

#include "common/ref.hpp"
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

// A whole play: whether the goal was reached.
bool play_on_host(PlayArgs args);

// The rest of a play from `at`, with the balance and bet it has there.
bool finish_on_host(PlayArgs args, Ref balance, Ref bet, const PlayPoint& at);

// A bet that rounds to 0 or less never moves the balance towards either
// bound: the ValueError that refuses it.
[[noreturn]] void endless_play(PyObject* bet);

}  // namespace qv

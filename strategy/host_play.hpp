// One simulated play on host amounts, drawing through the host's own
// random.randint: the rule on host objects, always right, for any values
// the host passes. The native plays hand a play over to it, at the step
// where they stand, when their values leave the native range or the shared
// generator stops being the stock one.
#pragma once

#include "common/ref.hpp"
#include "strategy/play.hpp"

namespace qv {

// A whole play: whether the goal was reached.
bool play_on_host(PlayArgs args);

// The rest of a play from `at`, with the balance and bet it has there.
bool finish_on_host(PlayArgs args, Ref balance, Ref bet, const PlayPoint& at);

}  // namespace qv

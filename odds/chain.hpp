// The rule's absorbing Markov chain: every (balance, bet) state a play can
// reach from its opening state, found by running the rule's own templates on
// exact amounts, so each state and step is the host's arithmetic.
//
// A playing state places one more bet; from it each spin's number goes one of
// four ways (rule::Hit zero, six_line, half, miss, with 1, 6, 18 and 12 of
// the 37 numbers) to another playing state or to an end, a state from which
// no bet is placed, named by stop_rules.hpp.
//
// Targets are coded in one int32: n >= 0 is playing state n, n < 0 is end
// -1 - n. Playing states are numbered in the order they are found; the
// opening state, when it plays, is 0.
#pragma once

#include "odds/stop_rules.hpp"
#include "odds/work.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::odds {

// The four ways of a spin, in the order of `Chain::next`, and the count of
// numbers of each on the wheel.
inline constexpr std::array<rule::Hit, 4> ways{rule::Hit::zero, rule::Hit::six_line, rule::Hit::half,
                                               rule::Hit::miss};
inline constexpr std::array<int, 4> numbers_per_way{1, 6, 18, 12};

struct Chain {
    std::int32_t start = 0;
    std::vector<State> playing;
    std::vector<std::array<std::int32_t, 4>> next;  // by way, for each playing state
    std::vector<State> ends;
    std::vector<Outcome> outcomes;  // for each end
};

// Why a chain was not built; the builder steers by this, not by exceptions.
enum class Refusal {
    none,
    too_many_states,  // more playing states than the limit
    out_of_range,     // an amount left the range held exactly, or is not finite
    endless,          // the opening bet is not above 0: the window never closes
    stopped,          // the work stopped (a signal handler raised)
};

// Builds the chain of `play`, refusing it once it has more than
// `state_limit` playing states; the build stage of `work`, without the
// lock, polled at every state. Throws std::bad_alloc when memory runs out.
Refusal build_chain(const Play& play, std::size_t state_limit, Chain& out, Work& work);

}  // namespace qv::odds

// The two ways a play of the chain ends, and how its end is named.
//
//   simulator: one more bet while the play window is open (rule.hpp);
//   live:      the play window, then the table-limit test: the zero stake of
//              the coming bet, round(bet / 20, 2), at most the table's
//              limit (element 0 of max_bets).
//
// An end is named as the live session's close names it, the first that
// applies: "Won" (goal reached), "Lost" (the coming bet does not fit above
// the loss floor and the balance is not the starting one), "Table Limit"
// (the zero stake is above the limit; only with a limit), "Tied".
#pragma once

#include "odds/exact_amount.hpp"
#include "strategy/rule.hpp"

#include <cstdint>
#include <optional>

namespace qv::odds {

enum class Outcome : std::uint8_t { won = 0, lost = 1, table_limit = 2, tied = 3 };

// Where a play stands between spins: the balance and the coming bet.
struct State {
    NativeAmount balance;
    NativeAmount bet;
};

// The arguments of a play as the host passes them; no `limit` is the
// simulator's rule.
struct Play {
    NativeAmount base_unit;
    NativeAmount initial_balance;
    NativeAmount goal;
    NativeAmount max_loss;
    std::optional<NativeAmount> limit;
};

// Whether the rules judge `s` exactly: the state and both bounds of its
// window are finite amounts held exactly.
inline bool judged_exactly(const Play& p, const State& s) {
    return s.balance.is_finite() && s.bet.is_finite() &&
           rule::goal_line(p.initial_balance, p.goal).in_range() &&
           rule::lowest_to_bet(p.initial_balance, p.max_loss, s.bet).in_range();
}

// Whether one more bet is placed from `s`.
inline bool goes_on(const Play& p, const State& s) {
    if (!rule::window_open(s.balance, s.bet, p.initial_balance, p.goal, p.max_loss)) return false;
    return !p.limit || le(rule::zero_stake(s.bet), *p.limit);
}

// The name of a play that ended in `s`.
inline Outcome outcome_of(const Play& p, const State& s) {
    if (rule::goal_reached(s.balance, p.initial_balance, p.goal)) return Outcome::won;
    if (!rule::bet_fits(s.balance, p.initial_balance, p.max_loss, s.bet) &&
        differs(s.balance, p.initial_balance))
        return Outcome::lost;
    if (p.limit && gt(rule::zero_stake(s.bet), *p.limit)) return Outcome::table_limit;
    return Outcome::tied;
}

}  // namespace qv::odds

// The Quorvex rule, stated once and used by the simulator and the live
// session alike: the number groups, the stakes of the bet layout, the
// settlement of a spin and the play window.
//
// One combined bet on every spin, bet amount B: B / 20 on number 0, B / 4 on
// a six-line and 14 B / 20 on an even-money half. The bet starts at 20 base
// units, goes back to 20 base units after every hit and doubles after every
// miss. Play goes on while the balance is below initial_balance + goal and
// the next bet can be lost in full without falling below
// initial_balance - max_loss.
//
// Every function is a template over the amount type A (host_amount.hpp, native_amount.hpp): the
// expressions are written in the order the host evaluates them, so host
// amounts give exactly the host's results.
#pragma once

#include <array>
#include <cstdint>

namespace qv::rule {

enum class Variant { low, high };

// What a spin's number did to the bet. `unpaid` is only reachable with host
// values whose equality is inconsistent: the number was found among the
// covered numbers but in none of the three groups.
enum class Hit : std::uint8_t { zero, six_line, half, miss, unpaid };

// The groups in the order they are tested:
//   winning_numbers_0  "low": 0          "high": 0
//   winning_numbers_1  "low": 19 to 24   "high": 13 to 18  (a six-line)
//   winning_numbers_2  "low": 1 to 18    "high": 19 to 36  (a half)
struct Groups {
    long six_first, six_last;    // winning_numbers_1
    long half_first, half_last;  // winning_numbers_2
    long six_line_index;         // the six-line as the table automation numbers it
    bool first_half;             // the half: 1 to 18 (first) or 19 to 36 (second)
};

constexpr Groups groups(Variant v) noexcept {
    return v == Variant::low ? Groups{19, 24, 1, 18, 7, true} : Groups{13, 18, 19, 36, 5, false};
}

// The hit of a winning number 0 to 36 on a single-zero wheel.
constexpr Hit hit_of(const Groups& g, long number) noexcept {
    if (number == 0) return Hit::zero;
    if (number >= g.six_first && number <= g.six_last) return Hit::six_line;
    if (number >= g.half_first && number <= g.half_last) return Hit::half;
    return Hit::miss;
}

// hit_of for every number of the wheel, for the hot loops.
constexpr std::array<Hit, 37> hit_table(Variant v) noexcept {
    std::array<Hit, 37> t{};
    for (long n = 0; n < 37; ++n) t[static_cast<std::size_t>(n)] = hit_of(groups(v), n);
    return t;
}

// round(20 * base_unit, 2): the opening bet, and the bet after every hit.
template <class A>
A opening_bet(const A& base_unit) {
    return round2(times(20, base_unit));
}

// The stakes of bet amount B, each rounded by itself.
template <class A>
A zero_stake(const A& bet) {
    return round2(over(bet, 20));
}
template <class A>
A six_line_stake(const A& bet) {
    return round2(over(bet, 4));
}
template <class A>
A half_stake(const A& bet) {
    return round2(over(times(14, bet), 20));
}

// The two bounds of the window, as the host computes them on every test:
// initial_balance + goal, and (initial_balance - max_loss) + bet_amount, the
// lowest balance from which bet amount `bet` can still be lost in full.
template <class A>
A goal_line(const A& initial_balance, const A& goal) {
    return plus(initial_balance, goal);
}
template <class A>
A lowest_to_bet(const A& initial_balance, const A& max_loss, const A& bet) {
    return plus(minus(initial_balance, max_loss), bet);
}

// The first window test: balance < initial_balance + goal.
template <class A>
bool below_goal(const A& balance, const A& initial_balance, const A& goal) {
    return lt(balance, goal_line(initial_balance, goal));
}

// The second: balance >= (initial_balance - max_loss) + bet_amount.
template <class A>
bool bet_fits(const A& balance, const A& initial_balance, const A& max_loss, const A& bet) {
    return ge(balance, lowest_to_bet(initial_balance, max_loss, bet));
}

// Play window: one more bet is placed only while both hold (the second is
// asked only when the first holds).
template <class A>
bool window_open(const A& balance, const A& bet, const A& initial_balance, const A& goal,
                 const A& max_loss) {
    return below_goal(balance, initial_balance, goal) &&
           bet_fits(balance, initial_balance, max_loss, bet);
}

// Whether the goal counts as reached when play ends.
template <class A>
bool goal_reached(const A& balance, const A& initial_balance, const A& goal) {
    return ge(balance, goal_line(initial_balance, goal));
}

// The bet is taken off before the spin: round(balance - bet_amount, 2).
template <class A>
A take_bet(const A& balance, const A& bet) {
    return round2(minus(balance, bet));
}

// The amount paid back on a hit: product first, then the true division.
template <class A>
A paid_back(Hit hit, const A& bet) {
    switch (hit) {
        case Hit::zero: return over(times(36, bet), 20);
        case Hit::six_line: return over(times(6, bet), 4);
        default: return over(times(28, bet), 20);
    }
}

// Settles one spin whose bet was already taken off: a hit adds the paid-back
// amount and resets the bet to 20 base units, a miss doubles the bet.
template <class A>
void settle(A& balance, A& bet, Hit hit, const A& base_unit) {
    if (hit == Hit::miss) {
        bet = round2(times(2, bet));
        return;
    }
    if (hit != Hit::unpaid) balance = round2(plus(balance, paid_back(hit, bet)));
    bet = opening_bet(base_unit);
}

}  // namespace qv::rule

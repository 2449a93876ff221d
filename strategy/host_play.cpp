/*
 * Runs the rule's spin loop on host objects: test the window, take the bet, draw, settle. A whole
 * play enters at the window; a play handed over first completes the spin it stands in, then joins
 * the same loop.
 */
#include "strategy/host_play.hpp"

#include "common/call.hpp"
#include "host/services.hpp"
#include "strategy/host_amount.hpp"
#include "strategy/number_groups.hpp"

namespace qv {

namespace {

struct HostPlay {
    HostAmount unit, start, target, limit;
};

HostPlay host_play(PlayArgs args) {
    return {HostAmount::of(args[0]), HostAmount::of(args[1]), HostAmount::of(args[2]),
            HostAmount::of(args[3])};
}

// Both ends of randint count, so the draw is one of 37 numbers.
rule::Hit draw_hit() {
    Ref number = host::randint(0, 36);
    return host_hit_of(host_groups(rule::Variant::high), number.get());
}

// The spin loop from the given balance and bet on, at the window step.
bool spins_from_window(const HostPlay& p, HostAmount balance, HostAmount bet, bool first) {
    while (rule::window_open(balance, bet, p.start, p.target, p.limit)) {
        if (first) {
            // Checked only once the window is open, so a play that is over before its first spin
            // returns its result even with a zero bet. A base_unit of 0.0002 gives 0.004, which
            // rounds to 0.0 and is refused here.
            if (!gt(bet, HostAmount(integer(0)))) endless_play(bet.get());
            first = false;
        }
        check_interrupt();
        // The bet comes off before settle, which may change both balance and bet for the next
        // pass.
        balance = rule::take_bet(balance, bet);
        rule::settle(balance, bet, draw_hit(), p.unit);
    }
    return rule::goal_reached(balance, p.start, p.target);
}

}  // namespace

void endless_play(PyObject* bet) {
    raise_format(PyExc_ValueError,
                 "base_unit gives an opening bet of %R (20 base units rounded to two decimals); "
                 "it must be above 0, or the play never ends",
                 bet);
}

// The opening values are made one after the other, balance first, as the
// host makes them (each may run host code or fail).
bool play_on_host(PlayArgs args) {
    const HostPlay p = host_play(args);
    HostAmount balance = round2(p.start);
    HostAmount bet = rule::opening_bet(p.unit);
    return spins_from_window(p, std::move(balance), std::move(bet), true);
}

bool finish_on_host(PlayArgs args, Ref balance, Ref bet, const PlayPoint& at) {
    const HostPlay p = host_play(args);
    HostAmount b(std::move(balance)), t(std::move(bet));
    switch (at.step) {
        case PlayPoint::Step::take:
            b = rule::take_bet(b, t);
            rule::settle(b, t, draw_hit(), p.unit);
            break;
        // The number is already drawn, so its hit is used; another draw would replace that spin's
        // outcome.
        case PlayPoint::Step::settle: rule::settle(b, t, at.hit, p.unit); break;
        case PlayPoint::Step::window: break;
    }
    return spins_from_window(p, std::move(b), std::move(t), at.first);
}

}  // namespace qv

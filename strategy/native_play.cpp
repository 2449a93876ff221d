#include "strategy/native_play.hpp"

namespace qv {

namespace {

enum class Window { open, reached, missed, out_of_range };

// The play window of rule.hpp, its bounds checked for the range before
// they are compared: the goal line (the same at every test, so made once
// by the caller), the lowest balance to bet from only while the balance is
// below it.
Window window(const NativeArgs& a, const NativeState& s, const NativeAmount& goal) {
    if (!goal.in_range()) return Window::out_of_range;
    if (lt(s.balance, goal)) {
        const NativeAmount lowest = rule::lowest_to_bet(a.start, a.limit, s.bet);
        if (!lowest.in_range()) return Window::out_of_range;
        if (ge(s.balance, lowest)) return Window::open;
    }
    return ge(s.balance, goal) ? Window::reached : Window::missed;
}

}  // namespace

// The rule's steps are inlined into the loop, so the amounts stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_HOT_LOOP [[gnu::flatten]]
#else
#define QUORVEX_HOT_LOOP
#endif

QUORVEX_HOT_LOOP Ended native_spins(wheel::HostWheel& w, const NativeArgs& a, NativeState& s) {
    using Step = PlayPoint::Step;
    const NativeAmount goal = rule::goal_line(a.start, a.target);
    for (;;) {
        switch (s.at.step) {
            case Step::window:
                if (w.checkpoint_due() && !w.checkpoint()) return Ended::not_stock;
                switch (window(a, s, goal)) {
                    case Window::open: break;
                    case Window::reached: return Ended::reached;
                    case Window::missed: return Ended::missed;
                    case Window::out_of_range: return Ended::out_of_range;
                }
                if (s.at.first) {
                    if (!gt(s.bet, NativeAmount{})) endless_play(s.bet.to_host().get());
                    s.at.first = false;
                }
                s.at.step = Step::take;
                [[fallthrough]];
            case Step::take: {
                const NativeAmount taken = rule::take_bet(s.balance, s.bet);
                if (!taken.in_range()) return Ended::out_of_range;
                s.balance = taken;
                s.at.hit = wheel::entry_hit(w.draw());
                s.at.step = Step::settle;
                [[fallthrough]];
            }
            case Step::settle: {
                NativeAmount balance = s.balance, bet = s.bet;
                rule::settle(balance, bet, s.at.hit, a.unit);
                if (!balance.in_range() || !bet.in_range()) return Ended::out_of_range;
                s.balance = balance;
                s.bet = bet;
                s.at.step = Step::window;
                break;
            }
        }
    }
}

}  // namespace qv

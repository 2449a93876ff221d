/*
 * Converts a play's host arguments to native amounts, then derives its opening state from them.
 */
#include "strategy/play.hpp"

namespace qv {

bool native_args(PlayArgs args, NativeArgs& out) noexcept {
    out.host = args;
    // Stops at the first argument without a native form, leaving later amounts untouched.
    return NativeAmount::of(args[0], out.unit) && NativeAmount::of(args[1], out.start) &&
           NativeAmount::of(args[2], out.target) && NativeAmount::of(args[3], out.limit);
}

bool native_opening(const NativeArgs& a, NativeState& s) {
    s.balance = round2(a.start);
    s.bet = rule::opening_bet(a.unit);
    s.at = PlayPoint{};
    return s.balance.in_range() && s.bet.in_range();
}

}  // namespace qv

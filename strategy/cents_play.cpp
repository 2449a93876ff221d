#include "strategy/cents_play.hpp"

#include <cmath>

namespace qv {

namespace {

// |balance| and the bet in cents, where the host's doubles stay far closer
// than half a cent to the cents.
constexpr std::int64_t reach = std::int64_t{1} << 40;
constexpr std::int64_t beyond = reach + 1;  // thresholds are kept within +-beyond

// The amount in cents, when it is a whole number of them within reach.
bool cents_of(const NativeAmount& x, std::int64_t& out) noexcept {
    if (!x.in_range()) return false;
    if (x.is_whole()) {
        const std::int64_t v = x.whole_value();
        if (v > reach / 100 || v < -reach / 100) return false;
        out = v * 100;
        return true;
    }
    const double d = x.as_double();
    if (!(std::fabs(d) <= static_cast<double>(reach) / 100)) return false;  // also NaN
    const auto c = static_cast<std::int64_t>(std::nearbyint(d * 100));
    if (static_cast<double>(c) / 100 != d) return false;
    out = c;
    return true;
}

// The host's value of a balance of c cents that came out of a two-decimal
// rounding (or is a host integer, then a whole number of units): the double
// nearest to c / 100.
double value_of(std::int64_t c) noexcept { return static_cast<double>(c) / 100; }

// The smallest balance c in cents, within +-beyond, with balance >= x as
// the host compares them; beyond when there is none (also for NaN).
std::int64_t threshold(const NativeAmount& x) noexcept {
    if (x.is_whole()) {
        const std::int64_t c = x.whole_value() * 100;
        return c > beyond ? beyond : c < -beyond ? -beyond : c;
    }
    const double d = x.as_double();
    if (!(d <= value_of(beyond))) return beyond;
    if (d <= value_of(-beyond)) return -beyond;
    auto c = static_cast<std::int64_t>(std::ceil(d * 100));
    while (c > -beyond && value_of(c - 1) >= d) --c;
    while (value_of(c) < d) ++c;
    return c;
}

}  // namespace

bool CentsPlays::prepare(const NativeArgs& a) {
    args_ = &a;
    NativeState opening;
    if (!native_opening(a, opening)) return false;
    std::int64_t bet = 0;
    if (!cents_of(opening.balance, start_) || !cents_of(opening.bet, bet)) return false;
    if (bet <= 0 || bet % 2 != 0) return false;  // an odd bet's six-line pays a half cent
    const NativeAmount goal = rule::goal_line(a.start, a.target);
    if (!goal.in_range() || std::isnan(goal.as_double())) return false;
    goal_ = threshold(goal);
    whole_start_ = opening.balance.is_whole() && opening.bet.is_whole();
    bets_[0] = opening.bet;
    made_ = 0;
    exact_ = max_levels;
    shut(0);
    next_play();
    return true;
}

void CentsPlays::shut(int k) noexcept {
    levels_[k].low = 0;
    levels_[k].span = 0;
}

bool CentsPlays::make_level(int k) {
    made_ = k + 1;
    if (k > 0) bets_[k] = round2(times(2, bets_[k - 1]));
    // The next level must have room too: a miss here leads to it.
    if (k + 1 >= max_levels) return false;
    shut(k + 1);
    std::int64_t b = 0;
    if (!cents_of(bets_[k], b) || b > reach) return false;
    const NativeAmount lowest = rule::lowest_to_bet(args_->start, args_->limit, bets_[k]);
    if (!lowest.in_range()) return false;
    Level& l = levels_[k];
    l.low = threshold(lowest);
    l.span = goal_ > l.low ? static_cast<std::uint64_t>(goal_ - l.low) : 0;
    // Paid back: 36 b / 20, 6 b / 4, 28 b / 20 cents, rounded to the cent
    // (b is even: never a half cent, and n / 5 rounds as (n + 2) / 5).
    l.change[static_cast<int>(rule::Hit::zero)] = (9 * b + 2) / 5 - b;
    l.change[static_cast<int>(rule::Hit::six_line)] = b / 2;
    l.change[static_cast<int>(rule::Hit::half)] = (7 * b + 2) / 5 - b;
    l.change[static_cast<int>(rule::Hit::miss)] = -b;
    return true;
}

CentsPlays::Exit CentsPlays::leave(bool& reached) {
    if (level_ >= made_) {
        if (!make_level(level_)) exact_ = level_;
        return level_ < exact_ ? Exit::retry : Exit::handed_on;
    }
    if (level_ >= exact_ || balance_ > reach || balance_ < -reach) return Exit::handed_on;
    reached = balance_ >= goal_;
    return Exit::ended;
}

void CentsPlays::next_play() noexcept {
    balance_ = start_;
    level_ = 0;
    spins_ = 0;
}

NativeState CentsPlays::native_state() const {
    NativeState s;
    const bool whole = whole_start_ && spins_ == level_;
    s.balance = whole ? NativeAmount::whole(balance_ / 100) : NativeAmount::real(value_of(balance_));
    s.bet = bets_[level_];
    s.at.first = false;
    return s;
}

// The hot loop: the range test, one draw, one change and the next level,
// without a branch on the hit: a miss's entry has its top bit set, which a
// signed shift turns into the mask that keeps the next level. The draws are
// taken straight from the wheel's entries; the budget and the entries' end
// make one bound.
CentsPlays::Stop CentsPlays::play(wheel::HostWheel& w, Budget& budget, long runs, long& ended, long& reached) {
    constexpr std::size_t row = sizeof(Level);
    const char* const levels = reinterpret_cast<const char*>(levels_);
    std::int64_t c = balance_;
    std::size_t at = static_cast<std::size_t>(level_) * row;  // the level, in bytes
    long left = budget.left;
    const wheel::Entry* p = nullptr;
    const wheel::Entry* taken_from = nullptr;
    const wheel::Entry* bound = nullptr;
    // The draws taken so far count against the budget and the play's spins.
    // The entries are asked for only right before a draw is taken: filling
    // them may twist the block, which only a draw may do.
    auto count_draws = [&] {
        if (p == nullptr) return;
        const long taken = static_cast<long>(p - taken_from);
        w.taken_to(p);
        left -= taken;
        spins_ += taken;
        taken_from = p;
    };
    auto next_draws = [&] {
        p = taken_from = w.pending();
        const wheel::Entry* end = w.pending_end();
        bound = end - p > left ? p + left : end;
    };
    auto keep_play = [&] {
        balance_ = c;
        level_ = static_cast<int>(at / row);
    };
    Stop stop;
    for (;;) {
        const auto* l = reinterpret_cast<const Level*>(levels + at);
        if (static_cast<std::uint64_t>(c - l->low) >= l->span) {
            count_draws();
            keep_play();
            bool goal = false;
            const Exit exit = leave(goal);
            if (exit == Exit::retry) continue;
            if (exit == Exit::handed_on) {
                stop = Stop::handed_on;
                break;
            }
            ++ended;
            reached += goal;
            next_play();
            c = balance_;
            at = 0;
            if (--runs == 0) {
                stop = Stop::done;
                break;
            }
            continue;
        }
        if (p == bound) {
            count_draws();
            if (left <= 0) {
                keep_play();
                stop = Stop::checkpoint;
                break;
            }
            next_draws();
        }
        const wheel::Entry e = *p++;
        c += l->change[e & 0xffu];
        const auto keep = static_cast<std::size_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(e) >> 31));
        at = (at + row) & keep;
    }
    budget.left = left;
    return stop;
}

}  // namespace qv

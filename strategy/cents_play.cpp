#include "strategy/cents_play.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace qv {

// How far each scale goes, in its steps.
struct CentsPlays::Scale {
    std::int64_t per_unit;       // steps in one unit
    std::int64_t amount_reach;   // the opening balance and bet within +-this
    std::int64_t bet_reach;      // the largest bet of a level
    std::int64_t beyond;         // thresholds are kept within +-beyond
    std::int64_t balance_reach;  // a play whose balance passes +-this is handed on
    std::int64_t bet_multiple;   // the opening bet is a whole multiple of this
    bool exact_bounds;           // a level whose bounds pass +-beyond is handed on
};

namespace {
constexpr std::int64_t cents_reach = std::int64_t{1} << 40;
constexpr std::int64_t units_reach = NativeAmount::limit;  // 2**53
// Added to the change of an odd-cent level's six-line, so the range test
// fails right after it and the half cent is settled in that rare branch.
constexpr std::int64_t half_cent_mark = std::int64_t{1} << 61;
}  // namespace

const CentsPlays::Scale CentsPlays::cents{100, cents_reach, cents_reach, cents_reach + 1, cents_reach, 1, false};
// Bets up to 2**47: 36 times a bet, the first step of its payout, stays within 2**53.
const CentsPlays::Scale CentsPlays::units{1,  units_reach, std::int64_t{1} << 47, units_reach,
                                          std::numeric_limits<std::int64_t>::max(), 10, true};

// The amount in steps, when it is a whole number of them within reach.
bool CentsPlays::steps_of(const NativeAmount& x, std::int64_t& out) const noexcept {
    const std::int64_t reach = scale_->amount_reach / scale_->per_unit;
    if (!x.in_range()) return false;
    if (x.is_whole()) {
        const std::int64_t v = x.whole_value();
        if (v > reach || v < -reach) return false;
        out = v * scale_->per_unit;
        return true;
    }
    const double d = x.as_double();
    if (!(std::fabs(d) <= static_cast<double>(reach))) return false;  // also NaN
    const auto c = static_cast<std::int64_t>(std::nearbyint(d * static_cast<double>(scale_->per_unit)));
    if (value_of(c) != d) return false;
    out = c;
    return true;
}

// The host's value of a balance of c steps that came out of a two-decimal
// rounding (or is a host integer): the double nearest to c / per_unit.
double CentsPlays::value_of(std::int64_t c) const noexcept {
    return static_cast<double>(c) / static_cast<double>(scale_->per_unit);
}

// The smallest balance c in steps, within +-beyond, with balance >= x as
// the host compares them; beyond when there is none (also for NaN).
std::int64_t CentsPlays::threshold(const NativeAmount& x) const noexcept {
    const std::int64_t beyond = scale_->beyond;
    if (x.is_whole()) {
        const std::int64_t c = x.whole_value() * scale_->per_unit;
        return c > beyond ? beyond : c < -beyond ? -beyond : c;
    }
    const double d = x.as_double();
    if (!(d <= value_of(beyond))) return beyond;
    if (d <= value_of(-beyond)) return -beyond;
    auto c = static_cast<std::int64_t>(std::ceil(d * static_cast<double>(scale_->per_unit)));
    while (c > -beyond && value_of(c - 1) >= d) --c;
    while (value_of(c) < d) ++c;
    return c;
}

bool CentsPlays::prepare(const NativeArgs& a) {
    args_ = &a;
    NativeState opening;
    if (!native_opening(a, opening)) return false;
    const NativeAmount goal = rule::goal_line(a.start, a.target);
    if (!goal.in_range() || std::isnan(goal.as_double())) return false;
    std::int64_t bet = 0;
    auto fits = [&](const Scale& s) {
        scale_ = &s;
        return steps_of(opening.balance, start_) && steps_of(opening.bet, bet) && bet > 0 &&
               bet % s.bet_multiple == 0;
    };
    if (!fits(cents) && !fits(units)) return false;
    goal_ = threshold(goal);
    if (scale_->exact_bounds && (goal_ >= scale_->beyond || goal_ <= -scale_->beyond)) return false;
    whole_start_ = opening.balance.is_whole() && opening.bet.is_whole();
    bets_[0] = opening.bet;
    levels_made_ = 0;
    handed_on_from_ = max_levels;
    shut(0);
    next_play();
    return true;
}

void CentsPlays::shut(int k) noexcept {
    levels_[k].low = 0;
    levels_[k].span = 0;
}

bool CentsPlays::make_level(int k) {
    levels_made_ = k + 1;
    if (k > 0) bets_[k] = round2(times(2, bets_[k - 1]));
    // The next level must have room too: a miss here leads to it.
    if (k + 1 >= max_levels) return false;
    shut(k + 1);
    std::int64_t b = 0;
    if (!steps_of(bets_[k], b) || b > scale_->bet_reach) return false;
    const NativeAmount lowest = rule::lowest_to_bet(args_->start, args_->limit, bets_[k]);
    if (!lowest.in_range()) return false;
    Level& l = levels_[k];
    l.low = threshold(lowest);
    // Units: a balance the bet may be taken from stays within the exact range.
    if (scale_->exact_bounds && l.low - b < -scale_->beyond) return false;
    l.span = goal_ > l.low ? static_cast<std::uint64_t>(goal_ - l.low) : 0;
    // Paid back: 36 b / 20, 6 b / 4, 28 b / 20 steps, rounded to the step
    // (a fifth of a step at most, n / 5 rounding as (n + 2) / 5); the
    // six-line of an odd b pays a half step, which only cents can have.
    l.change[static_cast<int>(rule::Hit::zero)] = (9 * b + 2) / 5 - b;
    l.change[static_cast<int>(rule::Hit::six_line)] = b % 2 == 0 ? b / 2 : half_cent_mark - b;
    l.change[static_cast<int>(rule::Hit::half)] = (7 * b + 2) / 5 - b;
    l.change[static_cast<int>(rule::Hit::miss)] = -b;
    l.six_paid = rule::paid_back(rule::Hit::six_line, bets_[k]).as_double();
    return true;
}

namespace {

// 100 x rounded to an integer, ties to even, from x's exact binary value:
// the cents of round(x, 2) (as round2_native finds them), with integers
// only and no branch on the value. x is finite and |x| < 2**40.
std::int64_t cents_of_exact(double x) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto field = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (field != 0 ? std::uint64_t{1} << 52 : 0);
    // |x| = mantissa * 2**-shift; 100 * mantissa stays below 2**60.
    const int shift = 1075 - (field != 0 ? field : 1);
    const std::uint64_t product = mantissa * 100;
    std::uint64_t n = 0;
    if (shift <= 0) {
        n = product << -shift;
    } else if (shift < 62) {  // beyond, 100 |x| is below a quarter
        const std::uint64_t whole = product >> shift;
        const std::uint64_t rest = product & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        n = whole + ((rest > half) | ((rest == half) & (whole & 1)));
    }
    const auto cents = static_cast<std::int64_t>(n);
    return bits >> 63 ? -cents : cents;
}

}  // namespace

// The six-line of an odd-cent bet: round(balance + 6 * bet / 4, 2) with the
// host's doubles, from the balance after the bet was taken (the double
// nearest to its cents, as every rounded balance is), in cents. Only level
// 0 can have an odd bet (every doubled bet is even), and a hit leads to it.
std::int64_t CentsPlays::half_cent_sum(std::int64_t taken) const noexcept {
    return cents_of_exact(static_cast<double>(taken) / 100.0 + levels_[0].six_paid);
}

CentsPlays::Exit CentsPlays::outside_window(bool& reached) {
    if (level_ >= levels_made_) {
        if (!make_level(level_)) handed_on_from_ = level_;
        return level_ < handed_on_from_ ? Exit::test_again : Exit::handed_on;
    }
    const std::int64_t reach = scale_->balance_reach;
    if (level_ >= handed_on_from_ || balance_ > reach || balance_ < -reach) return Exit::handed_on;
    reached = balance_ >= goal_;
    return Exit::ended;
}

void CentsPlays::next_play() noexcept {
    balance_ = start_;
    level_ = 0;
    spins_ = 0;
}

NativeState CentsPlays::hand_over() {
    NativeState s;
    const bool whole = whole_start_ && spins_ == level_;
    s.balance = whole ? NativeAmount::whole(balance_ / scale_->per_unit) : NativeAmount::real(value_of(balance_));
    s.bet = bets_[level_];
    s.at.first = false;
    next_play();
    return s;
}

// The hot loop: the range test, one draw, one change and the next level,
// without a branch on the hit: a miss's entry has its top bit set, which a
// signed shift turns into the mask that keeps the next level (the level is
// held as its offset in bytes, so the mask applies to it directly). The
// draws are taken straight from the wheel's entries; the spins left before
// the checkpoint and the entries' end make one bound.
CentsPlays::Stop CentsPlays::play(wheel::HostWheel& w, long runs, long& ended, long& reached) {
    constexpr std::size_t row = sizeof(Level);
    const char* const levels = reinterpret_cast<const char*>(levels_);
    std::int64_t c = balance_;
    std::size_t level_bytes = static_cast<std::size_t>(level_) * row;
    long left = w.spins_until_checkpoint();
    const wheel::Entry* p = nullptr;
    const wheel::Entry* taken_from = nullptr;
    const wheel::Entry* bound = nullptr;
    // The draws taken so far count against the checkpoint and the play's
    // spins. The entries are asked for only right before a draw is taken:
    // filling them may twist the block, which only a draw may do.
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
        level_ = static_cast<int>(level_bytes / row);
    };
    Stop stop;
    for (;;) {
        const auto* l = reinterpret_cast<const Level*>(levels + level_bytes);
        if (static_cast<std::uint64_t>(c - l->low) >= l->span) [[unlikely]] {
            if (c > half_cent_mark / 2) {
                c = half_cent_sum(c - half_cent_mark);
                continue;
            }
            count_draws();
            keep_play();
            bool goal = false;
            const Exit exit = outside_window(goal);
            if (exit == Exit::test_again) {
                c = balance_;
                continue;
            }
            if (exit == Exit::handed_on) {
                stop = Stop::handed_on;
                break;
            }
            ++ended;
            reached += goal;
            next_play();
            c = balance_;
            level_bytes = 0;
            if (--runs == 0) {
                stop = Stop::done;
                break;
            }
            continue;
        }
        if (p == bound) [[unlikely]] {
            count_draws();
            if (left <= 0) {
                keep_play();
                stop = Stop::checkpoint;
                break;
            }
            next_draws();
        }
        const std::int64_t e = static_cast<std::int32_t>(*p++);  // a miss is negative
        c += l->change[e & 0xff];
        level_bytes = (level_bytes + row) & static_cast<std::size_t>(e >> 63);
    }
    w.set_spins_until_checkpoint(left);
    return stop;
}

}  // namespace qv

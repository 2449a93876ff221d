#include "strategy/cents_play.hpp"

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
    bool exact_bounds;           // a level whose bounds pass +-beyond is handed on
};

namespace {
constexpr std::int64_t cents_reach = std::int64_t{1} << 40;
constexpr std::int64_t units_reach = NativeAmount::limit;  // 2**53
// Added to the change of an odd-cent level's six-line, so the range test
// fails right after it and the half cent is settled in that rare branch.
constexpr std::int64_t half_cent_mark = std::int64_t{1} << 61;
}  // namespace

const CentsPlays::Scale CentsPlays::cents{100, cents_reach, cents_reach, cents_reach + 1, cents_reach, false};
// Bets up to 2**47: 36 times a bet, the first step of its payout, stays within 2**53.
const CentsPlays::Scale CentsPlays::units{1,  units_reach, std::int64_t{1} << 47, units_reach,
                                          std::numeric_limits<std::int64_t>::max(), true};
// As units, in quarters: every quarter up to 2**53 of them is an exact double.
const CentsPlays::Scale CentsPlays::quarters{4,  units_reach, std::int64_t{1} << 47, units_reach,
                                             std::numeric_limits<std::int64_t>::max(), true};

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
        std::int64_t change[3];
        bool half_six = false;
        return steps_of(opening.balance, start_) && steps_of(opening.bet, bet) && bet > 0 &&
               spin_changes(bet, change, half_six);
    };
    if (!fits(cents) && !fits(units) && !fits(quarters)) return false;
    goal_ = threshold(goal);
    if (scale_->exact_bounds && (goal_ >= scale_->beyond || goal_ <= -scale_->beyond)) return false;
    whole_start_ = opening.balance.is_whole() && opening.bet.is_whole();
    level_bet(0) = opening.bet;
    levels_made_ = 0;
    handed_on_from_ = max_levels;
    odd_cent_ = false;
    run_cells_ = false;
    drawn_ = plays_done_ = 0;
    shut(0);
    step_change(0) = 0;  // no misses before level 0; each level sets the next one's
    cells_.span[mark_cell] = 0;
    next_play();
    return true;
}

void CentsPlays::prepare_again(const NativeArgs& a) noexcept {
    args_ = &a;
    drawn_ = plays_done_ = 0;
    next_play();
}

void CentsPlays::shut(int k) noexcept {
    step_span(k) = 0;
    levels_[k].span = 0;
    if (run_cells_)
        for (const rule::Hit hit : {rule::Hit::zero, rule::Hit::six_line, rule::Hit::half}) cells_.span[cell_of(k, hit)] = 0;
}

// The rule on whole steps: the balance from 0, a spin of bet b and each hit
// (rule::Hit zero, six_line, half). Whether every change is a whole number
// of steps, or the six-line's a half step of cents (`half_six`; its lower
// step is given), which the host's doubles decide.
bool CentsPlays::spin_changes(std::int64_t b, std::int64_t (&change)[3], bool& half_six) const noexcept {
    const std::int64_t per_unit = scale_->per_unit;
    const StepAmount bet = StepAmount::whole(b, per_unit);
    // A hit resets the bet to 20 base units: the opening bet of this level's.
    const StepAmount base_unit = over(bet, 20);
    half_six = false;
    for (const rule::Hit hit : {rule::Hit::zero, rule::Hit::six_line, rule::Hit::half}) {
        StepAmount balance = rule::take_bet(StepAmount::whole(0, per_unit), bet);
        StepAmount next = bet;
        rule::settle(balance, next, hit, base_unit);
        if (balance.den() != 1) return false;
        if (balance.is_half()) {
            if (hit != rule::Hit::six_line || scale_ != &cents) return false;
            half_six = true;
        }
        change[static_cast<int>(hit)] = balance.steps();
    }
    return true;
}

bool CentsPlays::make_level(int k) {
    levels_made_ = k + 1;
    if (k > 0) {
        NativeAmount balance;  // a miss leaves it; only the bet is asked for
        level_bet(k) = level_bet(k - 1);
        rule::settle(balance, level_bet(k), rule::Hit::miss, args_->unit);
    }
    // The next level must have room too: a miss here leads to it.
    if (k + 1 >= max_levels) return false;
    shut(k + 1);
    std::int64_t b = 0;
    if (!steps_of(level_bet(k), b) || b > scale_->bet_reach) return false;
    const NativeAmount lowest = rule::lowest_to_bet(args_->start, args_->limit, level_bet(k));
    if (!lowest.in_range()) return false;
    const std::int64_t low = threshold(lowest);
    // Units: a balance the bet may be taken from stays within the exact range.
    if (scale_->exact_bounds && low - b < -scale_->beyond) return false;
    // The spin's changes by hit, from the rule on whole steps; a doubled bet
    // pays whole steps where the opening one did.
    // Only the opening bet can pay a half step: the step loop marks that
    // six-line and settles it with the host's doubles, the runs book its
    // lower step (six_lower_) and settle the half afterwards.
    std::int64_t change[3];
    bool half_six = false;
    if (!spin_changes(b, change, half_six) || (half_six && k > 0)) return false;
    const int six = static_cast<int>(rule::Hit::six_line);
    if (k == 0) {
        six_paid_ = rule::paid_back(rule::Hit::six_line, level_bet(0)).as_double();
        odd_cent_ = half_six;
        six_lower_ = change[six];
    }
    if (half_six) change[six] = half_cent_mark - b;
    const std::int64_t before = step_change(k);  // set with the level before
    const std::uint64_t span = goal_ > low ? static_cast<std::uint64_t>(goal_ - low) : 0;
    set_cell(cell_of(k, rule::Hit::miss), {span, before});
    step_change(k + 1) = before - b;
    levels_[k] = {span, {change[0], change[1], change[2], -b}, {0, 0, 0}};
    if (run_cells_) set_run_cells(k);
    return true;
}

// The cells of level k's runs, from its step and level: a run's steps are
// open while its opening balance is at least each step's low less the
// misses before it; these rise with the level (the bet does), and the
// narrower of this span and the last level's is kept so that no rounding
// of the thresholds can let a step through. The run loop books an odd
// six-line at the lower cent and settles the half cent afterwards.
void CentsPlays::set_run_cells(int k) noexcept {
    const Cell s = cell(cell_of(k, rule::Hit::miss));
    const Level& l = levels_[k];
    // The step's low is goal - span; the run's is that less the misses.
    std::uint64_t run_span = s.span == 0 || static_cast<std::int64_t>(s.span) + s.change <= 0
                                 ? 0 : static_cast<std::uint64_t>(static_cast<std::int64_t>(s.span) + s.change);
    if (k > 0 && cells_.span[cell_of(k - 1, rule::Hit::zero)] < run_span) run_span = cells_.span[cell_of(k - 1, rule::Hit::zero)];
    for (const rule::Hit hit : {rule::Hit::zero, rule::Hit::six_line, rule::Hit::half})
        set_cell(cell_of(k, hit), {run_span, s.change + l.change[static_cast<int>(hit)]});
    if (k == 0 && odd_cent_) cells_.change[cell_of(k, rule::Hit::six_line)] = s.change + six_lower_;
}

// The run loop's cells, for the levels made so far and then as each is
// made, and an odd-cent bet's room for pending six-lines and memo of the
// window's balances (the bet is taken from them) while small: set up once
// the plays take runs, which a short single play never does.
void CentsPlays::use_runs() {
    if (run_cells_) return;
    run_cells_ = true;
    const int made = cap();
    for (int k = 0; k < made; ++k) set_run_cells(k);
    if (made < max_levels) shut(made);
    if (odd_cent_ && made > 0) {
        constexpr std::uint64_t memo_limit = 1 << 12;
        const std::uint64_t window = step_span(0);
        if (!half_cents_) half_cents_.reset(new std::int64_t[entry_runs_room]);
        half_cent_from_ = goal_ - static_cast<std::int64_t>(window) - opening_bet();
        half_cent_memo_.assign(window <= memo_limit ? static_cast<std::size_t>(window) : 0, -1);
    }
}

// The six-line of an odd-cent bet: round(balance + 6 * bet / 4, 2) with the
// host's doubles, from the balance after the bet was taken (the double
// nearest to its cents, as every rounded balance is), in cents. Only level
// 0 can have an odd bet (every doubled bet is even), and a hit leads to it.
std::int64_t CentsPlays::half_cent_sum(std::int64_t taken) const noexcept {
    return hundredths(static_cast<double>(taken) / 100.0 + six_paid_);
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
    s.bet = level_bet(level_);
    s.at.first = false;
    next_play();
    return s;
}

// The hot loop, kept apart so that it has the registers to itself: settles
// runs until one's range test fails; that one is returned, `room` stands at
// its opening.
wheel::Run* CentsPlays::settle_runs(const Cells& cells, wheel::Run* q, std::int64_t& room) noexcept {
    std::int64_t r = room;
    for (;;) {
        const int i = wheel::run_code(*q);
        if (static_cast<std::uint64_t>(r) >= cells.span[i]) break;
        r -= cells.change[i];
        ++q;
    }
    room = r;
    return q;
}

// The hot loop where runs do not pay (draws.hpp): the step's range test on
// the room of the step's own balance, one draw, its change, and the next
// level, without a branch on the hit: a miss's entry has its top bit set,
// which a signed shift turns into the mask that keeps the next level (held
// as its offset in bytes). Stops where a step's test fails, or at `bound`
// with the step open.
const wheel::Entry* CentsPlays::settle_steps(const Level* levels, const wheel::Entry* p, const wheel::Entry* bound,
                                             std::int64_t& room, int& level) noexcept {
    constexpr std::size_t row = sizeof(Level);
    const char* const table = reinterpret_cast<const char*>(levels);
    std::size_t level_bytes = static_cast<std::size_t>(level) * row;
    std::int64_t r = room;
    for (;;) {
        const auto* l = reinterpret_cast<const Level*>(table + level_bytes);
        if (static_cast<std::uint64_t>(r) >= l->span || p == bound) break;
        const std::int64_t e = static_cast<std::int32_t>(*p++);  // a miss is negative
        r -= l->change[e & 3];
        level_bytes = (level_bytes + row) & static_cast<std::size_t>(e >> 63);
    }
    room = r;
    level = static_cast<int>(level_bytes / row);
    return p;
}

// The run loop of short plays: as settle_runs, and a play that reaches the
// goal ends without leaving the loop, with no branch on it: its room turns
// negative, and the next play starts from `opening` with the next run
// (`started` is set to it). Stops also when the last of `plays` ends.
wheel::Run* CentsPlays::settle_runs_ending(const Cells& cells, wheel::Run* q, std::int64_t& room, std::int64_t opening,
                                           long& plays, wheel::Run*& started) noexcept {
    // The room is reset by a selection, which compilers make a conditional
    // move (its chain: the subtraction, a test and the move); the rest by
    // masks, since a second selection on the same test becomes a branch.
    std::int64_t r = room;
    std::int64_t left = plays;
    wheel::Run* start = started;
    for (;;) {
        const int i = wheel::run_code(*q);
        if (static_cast<std::uint64_t>(r) >= cells.span[i]) break;
        r -= cells.change[i];
        ++q;
        const std::int64_t reached = r >> 63;  // all ones where the goal is reached
        r = r < 0 ? opening : r;
        start = reinterpret_cast<wheel::Run*>(reinterpret_cast<std::uintptr_t>(start) ^
                                              ((reinterpret_cast<std::uintptr_t>(start) ^ reinterpret_cast<std::uintptr_t>(q)) &
                                               static_cast<std::uintptr_t>(reached)));
        left += reached;
        if (left == 0) break;
    }
    room = r;
    plays = static_cast<long>(left);
    started = start;
    return q;
}

// The run loop of an odd-cent bet: as settle_runs, with each six-line at
// level 0 booked at the lower cent and its room kept in `pending` (the
// first *n are before this call's), to be settled in order by
// settle_half_cents. Until then the true room is up to *n less, and the
// test holds it open for all of them.
wheel::Run* CentsPlays::settle_runs_half(const Cells& cells, wheel::Run* q, std::int64_t& room, std::int64_t* pending,
                                         std::int64_t& n) noexcept {
    constexpr int odd_six = cell_of(0, rule::Hit::six_line);
    std::int64_t r = room;
    std::int64_t doubt = n;
    for (;;) {
        const int i = wheel::run_code(*q);
        if (static_cast<std::uint64_t>(r) >= cells.span[i] || r < doubt) break;
        pending[doubt] = r;
        doubt += i == odd_six;
        r -= cells.change[i];
        ++q;
    }
    room = r;
    n = doubt;
    return q;
}

// The true room after the `n` six-lines pending (settle_runs_half), each
// settled from the balance it was taken from, in order.
std::int64_t CentsPlays::settle_half_cents(std::int64_t room, std::int64_t n) {
    const std::int64_t bet = opening_bet();
    std::int64_t up = 0;  // the cents they paid above the lower one so far
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t taken = goal_ - 1 - (half_cents_[static_cast<std::size_t>(i)] - up) - bet;
        up += half_cent_up(taken);
    }
    return room - up;
}

// Whether an odd-cent six-line from `taken` pays the upper cent: found
// from the host's doubles once per balance within the level's window.
std::int64_t CentsPlays::half_cent_up(std::int64_t taken) {
    const std::int64_t bet = opening_bet();
    auto computed = [&] { return half_cent_sum(taken) - (taken + bet + six_lower_); };
    const std::int64_t at = taken - half_cent_from_;
    if (at < 0 || at >= static_cast<std::int64_t>(half_cent_memo_.size())) return computed();
    signed char& known = half_cent_memo_[static_cast<std::size_t>(at)];
    if (known < 0) known = static_cast<signed char>(computed());
    return known;
}

// Whether the plays so far were short enough that ending them inside the
// run loop pays (its chain is three steps a run instead of one), and it
// may: no half-cent six-line, whose mark is negative too, and no hit past
// the goal that leaves the scale's reach.
bool CentsPlays::plays_are_short() const noexcept {
    constexpr long long spins_a_play = 24;
    if (plays_done_ < 16 || drawn_ >= spins_a_play * plays_done_ || odd_cent_ || cap() == 0) return false;
    const std::int64_t largest_bet = -levels_[cap() - 1].change[static_cast<int>(rule::Hit::miss)];
    return goal_ <= scale_->balance_reach - largest_bet;
}

// One call of play() under way: where it stands in the wheel's entries, the
// play in progress and the run in progress. Positions are entries from the
// fill's first one; a run's first spin is negative while the run began in an
// earlier fill.
struct CentsPlays::Cursor {
    CentsPlays& c;
    wheel::HostWheel& w;
    long runs;
    long& ended;
    long& reached;
    const wheel::Entry* const base = w.begin();
    std::int64_t left = w.spins_until_checkpoint();
    int at = static_cast<int>(w.cursor() - base);  // the stretch's first entry
    std::int64_t play_from = at - c.spins_;        // the play's first spin
    // The run in progress: the room below the goal of its opening balance,
    // and its misses taken so far.
    std::int64_t room = c.goal_ - 1 - c.balance_ + c.step_change(c.level_);
    int carried = c.level_;
    int bound = 0;  // the stretch's end: the fill's, or the checkpoint's entry
    Stop stop = Stop::done;
    // The run loop's runs: the next, the mark's, their misses' cap, and the
    // first run after the loop (re)started, whose misses are counted from
    // `first_from`, with the steps before `first_open` open.
    wheel::Run* q = nullptr;
    wheel::Run* stop_at = nullptr;
    int used_cap = 0;
    wheel::Run* first = nullptr;
    int first_from = 0, first_open = 0;

    std::int64_t balance_of(std::int64_t r) const noexcept { return c.goal_ - 1 - r; }

    Stop play();
    Stop leave(int e, std::int64_t balance, int level, Stop s);
    bool step_open(int k, std::int64_t& balance);
    bool shut_at(int e, std::int64_t balance, int k);
    bool at_bound(std::int64_t balance, int k);
    bool stretch_in_steps();
    bool stretch_in_runs();
    void count_from(int from, int open);
    void mark_bound();
    bool settle_a_stretch_of_runs();
    bool lost_in_run();
    // What follows a run looked at step by step.
    enum class After { runs, stopped, next_stretch };
    After run_failed();
};

CentsPlays::Stop CentsPlays::play(wheel::HostWheel& w, long runs, long& ended, long& reached) {
    Cursor cursor{*this, w, runs, ended, reached};
    return cursor.play();
}

// The hot loops take the wheel's runs (draws.hpp) or its draws one by one;
// a run or step whose range test fails is looked at again step by step: it
// may end the play, reach a level not yet made, end at the mark (the
// stretch's end: the fill's last entry or the checkpoint, where the misses
// since the last hit carry on into the next fill), or follow an odd-cent
// six-line.
CentsPlays::Stop CentsPlays::Cursor::play() {
    for (;;) {
        // The step the play stands at comes first: the entries are asked
        // for only when a draw is to be taken (filling them may twist the
        // block, which only a draw may do).
        for (std::int64_t balance = 0; !step_open(carried, balance);) {
            if (shut_at(at, balance, carried)) return stop;
            carried = 0;
        }
        // One stretch: the fill's entries up to its end or the checkpoint.
        // A new fill's positions start at 0.
        if (w.cursor() == w.pending_end()) play_from -= at;
        at = static_cast<int>(w.pending() - base);
        const int end = static_cast<int>(w.pending_end() - base);
        bound = left < end - at ? at + static_cast<int>(left > 0 ? left : 0) : end;
        const bool done = !w.runs_pay() || c.drawn_ < runs_after ? stretch_in_steps() : stretch_in_runs();
        if (done) return stop;
    }
}

// Leaves the loop with the play in progress at step `level` of entry e.
CentsPlays::Stop CentsPlays::Cursor::leave(int e, std::int64_t balance, int level, Stop s) {
    w.taken_to(base + e);
    w.unmark();
    left -= e - at;
    c.drawn_ += e - at;
    w.set_spins_until_checkpoint(left);
    c.balance_ = balance;
    c.level_ = level;
    c.spins_ = e - play_from;
    return s;
}

// Step k of the run in progress: made if it was not, and whether it is
// open, with its balance.
bool CentsPlays::Cursor::step_open(int k, std::int64_t& balance) {
    if (k >= c.levels_made_ && !c.make_level(k)) c.handed_on_from_ = k;
    const std::int64_t r = room - c.step_change(k);
    balance = balance_of(r);
    return static_cast<std::uint64_t>(r) < c.step_span(k);
}

// The window is shut at step k (entry e): the play ends there, and the next
// one starts at e (false), or the loop stops (true, with `stop`).
bool CentsPlays::Cursor::shut_at(int e, std::int64_t balance, int k) {
    const std::int64_t reach = c.scale_->balance_reach;
    if (k >= c.handed_on_from_ || balance > reach || balance < -reach) {
        stop = leave(e, balance, k, Stop::handed_on);
        return true;
    }
    ++ended;
    ++c.plays_done_;
    reached += balance >= c.goal_;
    if (--runs == 0) {
        stop = leave(e, balance, k, Stop::done);
        c.next_play();
        return true;
    }
    play_from = e;
    room = balance_of(c.start_);
    return false;
}

// The stretch's end is reached with the play open at step `k`: a checkpoint
// (true, with `stop`), or the next fill (false).
bool CentsPlays::Cursor::at_bound(std::int64_t balance, int k) {
    if (left - (bound - at) <= 0) {
        stop = leave(bound, balance, k, Stop::checkpoint);
        return true;
    }
    w.taken_to(base + bound);
    w.unmark();
    left -= bound - at;
    c.drawn_ += bound - at;
    at = bound;
    carried = k;
    return false;
}

// The stretch step by step, one draw a step; true when the loop stops.
bool CentsPlays::Cursor::stretch_in_steps() {
    const wheel::Entry* p = base + at;
    int k = carried;
    for (;;) {
        // The room of the step's own balance while the loop runs.
        std::int64_t step_room = room - c.step_change(k);
        p = settle_steps(c.levels_, p, base + bound, step_room, k);
        room = step_room + c.step_change(k);
        if (room < -(half_cent_mark / 2)) {
            room = balance_of(c.half_cent_sum(balance_of(room) - half_cent_mark));
            continue;
        }
        std::int64_t balance = 0;
        if (step_open(k, balance)) {
            // At the bound, or the level was made just now.
            if (p != base + bound) continue;
            return at_bound(balance, k);
        }
        if (shut_at(static_cast<int>(p - base), balance, k)) return true;
        k = 0;
    }
}

// The first run after the loop (re)starts, from entry `from` with the steps
// before `open` open: its misses counted from there.
void CentsPlays::Cursor::count_from(int from, int open) {
    first = q;
    first_from = from;
    first_open = open;
    if (q != stop_at) {
        const int misses = wheel::run_position(*q) - from;
        *q = wheel::make_run(wheel::run_position(*q), misses < used_cap ? misses : used_cap, wheel::run_hit(*q));
    }
}

// The mark in place of the first run past the stretch's end.
void CentsPlays::Cursor::mark_bound() {
    stop_at = w.mark_runs(bound, wheel::make_run(bound, max_levels - 1, rule::Hit::miss));
}

// The stretch a run at a time; true when the loop stops.
bool CentsPlays::Cursor::stretch_in_runs() {
    c.use_runs();
    used_cap = c.cap();
    q = w.runs_from(base + at, used_cap);
    mark_bound();
    count_from(at - carried, carried);
    const bool ending = c.plays_are_short();
    for (;;) {
        if (ending) {
            if (settle_a_stretch_of_runs()) return true;
        } else if (c.odd_cent_) {
            std::int64_t pending = 0;
            q = settle_runs_half(c.cells_, q, room, c.half_cents_.get(), pending);
            if (pending > 0) {
                room = c.settle_half_cents(room, pending);
                // Only the half cents' doubt stopped the loop: go on.
                if (static_cast<std::uint64_t>(room) <
                    c.cells_.span[wheel::run_code(*q)])
                    continue;
            }
        } else {
            q = settle_runs(c.cells_, q, room);
        }
        switch (run_failed()) {
            case After::runs: break;
            case After::stopped: return true;
            case After::next_stretch: return false;
        }
    }
}

// The run loop of short plays, whose ends it settles itself, and their
// losses (lost_in_run); true when the last of the call's plays ended here.
bool CentsPlays::Cursor::settle_a_stretch_of_runs() {
    do {
        wheel::Run* started = nullptr;
        long plays = runs;
        q = settle_runs_ending(c.cells_, q, room, balance_of(c.start_), plays, started);
        if (started == nullptr) continue;
        ended += runs - plays;
        reached += runs - plays;
        c.plays_done_ += runs - plays;
        runs = plays;
        play_from = wheel::run_position(started[-1]) + 1;
        if (runs != 0) continue;
        stop = leave(static_cast<int>(play_from), c.start_, 0, Stop::done);
        c.next_play();
        return true;
    } while (lost_in_run());
    return false;
}

// The short plays' most frequent stop after the goal: the run at q failed
// its range test because the window shuts at one of its steps, of a level
// made for steps, and another play follows. The play ends there as
// run_failed would end it, and the next starts at that step, here at once;
// false, with nothing changed, for any other stop.
bool CentsPlays::Cursor::lost_in_run() {
    if (q == stop_at || room < 0 || runs < 2) return false;
    const int from = q == first ? first_from : wheel::run_position(q[-1]) + 1;
    const int last = wheel::run_position(*q) - from;
    const int made = c.cap();
    int k = q == first ? first_open : 0;
    while (k <= last && k < made && static_cast<std::uint64_t>(room - c.step_change(k)) < c.step_span(k)) ++k;
    if (k > last || k >= made) return false;
    // Below the goal: the room is not negative, and the misses only lower the balance.
    const std::int64_t balance = balance_of(room - c.step_change(k));
    const std::int64_t reach = c.scale_->balance_reach;
    if (balance > reach || balance < -reach) return false;
    ++ended;
    ++c.plays_done_;
    --runs;
    play_from = from + k;
    room = balance_of(c.start_);
    count_from(from + k, 0);
    return true;
}

// The run at q failed its range test: looked at step by step; q moves past
// it where the play goes on in the runs.
CentsPlays::Cursor::After CentsPlays::Cursor::run_failed() {
    const int from = q == first ? first_from : wheel::run_position(q[-1]) + 1;
    if (room < -(half_cent_mark / 2)) {
        room = balance_of(c.half_cent_sum(balance_of(room) - half_cent_mark));
        return After::runs;
    }
    if (room < 0 && balance_of(room) <= c.scale_->balance_reach) {
        // The most frequent end: the last hit reached the goal, and the next
        // play's first run is this one, as the draws found it.
        ++ended;
        ++reached;
        ++c.plays_done_;
        if (--runs == 0) {
            stop = leave(from, balance_of(room), 0, Stop::done);
            c.next_play();
            return After::stopped;
        }
        play_from = from;
        room = balance_of(c.start_);
        return After::runs;
    }
    // Step by step through the run, from its first step not known open.
    const int last = (q == stop_at ? bound : wheel::run_position(*q)) - from;
    int k = q == first ? first_open : 0;
    std::int64_t balance = 0;
    bool open;
    if (last < c.cap() && static_cast<std::uint64_t>(room) < c.cells_.span[cell_of(last, rule::Hit::zero)]) {
        // Open to its last step, as a run's cell says (the mark's run,
        // mostly, or a run whose misses were capped).
        k = last;
        open = true;
        balance = balance_of(room - c.step_change(last));
    } else {
        while ((open = step_open(k, balance)) && k < last) ++k;
    }
    if (c.cap() != used_cap) {
        // Levels were made: the fill's runs are capped anew (in place: q and
        // first stay where they are), the mark put back.
        used_cap = c.cap();
        w.runs_from(base + wheel::run_position(*q), used_cap);
        mark_bound();
    }
    if (!open) {
        if (shut_at(from + k, balance, k)) return After::stopped;
        count_from(from + k, 0);
        return After::runs;
    }
    if (q == stop_at) return at_bound(balance, last) ? After::stopped : After::next_stretch;
    if (c.odd_cent_ && last == 0 && wheel::run_hit(*q) == rule::Hit::six_line)
        room = balance_of(c.half_cent_sum(balance_of(room) - c.opening_bet()));
    else
        room -= c.cells_.change[cell_of(last, wheel::run_hit(*q))];
    ++q;
    return After::runs;
}

}  // namespace qv

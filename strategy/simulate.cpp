#include "strategy/simulate.hpp"

#include "common/call.hpp"
#include "host/rotavo.hpp"
#include "host/services.hpp"
#include "strategy/amount.hpp"
#include "strategy/module_namespace.hpp"
#include "strategy/number_groups.hpp"
#include "strategy/rule.hpp"
#include "strategy/wheel.hpp"

#include <optional>
#include <type_traits>

namespace qv {

namespace {

// The module's own functions, kept from initialisation: a run is played
// natively only while the namespace still holds these very objects.
PyObject* own_simulator = nullptr;
PyObject* own_percentage = nullptr;

const Name simulator_name{"Quorvex_Simulator"};
const Name percentage_name{"Quorvex_Percentage"};
const Name yes{"yes"};
const Name no{"no"};

// A bet that rounds to 0 or less never moves the balance towards either
// bound, so an open window would never close.
[[noreturn]] void endless_play(PyObject* bet) {
    raise_format(PyExc_ValueError,
                 "base_unit gives an opening bet of %R (20 base units rounded to two decimals); "
                 "it must be above 0, or the play never ends",
                 bet);
}

// ---------------------------------------------------------------------------
// Play on host amounts

struct HostPlay {
    HostAmount unit, start, target, limit;
};

HostPlay host_play(PyObject* const args[4]) {
    return {HostAmount::of(args[0]), HostAmount::of(args[1]), HostAmount::of(args[2]),
            HostAmount::of(args[3])};
}

// The spin loop from the given balance and bet on, drawing through the
// host's random.randint. `first`: the opening bet has not been checked yet.
bool host_loop(const HostPlay& p, HostAmount balance, HostAmount bet, bool first) {
    const HostGroups& groups = host_groups(rule::Variant::high);
    while (rule::window_open(balance, bet, p.start, p.target, p.limit)) {
        if (first) {
            if (!gt(bet, HostAmount(integer(0)))) endless_play(bet.get());
            first = false;
        }
        check_interrupt();
        balance = rule::take_bet(balance, bet);
        Ref number = host::randint(0, 36);
        rule::settle(balance, bet, host_hit_of(groups, number.get()), p.unit);
    }
    return rule::goal_reached(balance, p.start, p.target);
}

// A whole play on host amounts. The opening values are made one after the
// other, balance first, as the host makes them (the order of a call's
// arguments is not fixed in C++, and each may run host code or fail).
bool host_play_from_start(const HostPlay& p) {
    HostAmount balance = round2(p.start);
    HostAmount bet = rule::opening_bet(p.unit);
    return host_loop(p, std::move(balance), std::move(bet), true);
}

// ---------------------------------------------------------------------------
// Native play
//
// A play runs on the cheapest amounts that give the host's results: integer
// shadows (ShadowAmount) while they can decide every step, native integers
// and doubles (NativeAmount) when a step needs the doubles, host amounts
// when a value leaves the native range or the generator stops being the
// stock one. A step that its amounts cannot settle throws before it changes
// anything, and the next kind of amount takes the play over from the same
// point with the same values, so the result is the one the host computes.

// The four arguments as native amounts, and as the host passed them (for a
// play that has to carry on with host amounts).
struct NativePlay {
    NativeAmount unit, start, target, limit;
    bool shadows;  // all four have a shadow form as well
    ShadowAmount shadow_unit, shadow_start, shadow_target, shadow_limit;
    PyObject* const* host;
};

bool native_arguments(PyObject* const args[4], NativePlay& p) noexcept {
    p.host = args;
    if (!(NativeAmount::of(args[0], p.unit) && NativeAmount::of(args[1], p.start) &&
          NativeAmount::of(args[2], p.target) && NativeAmount::of(args[3], p.limit)))
        return false;
    p.shadows = ShadowAmount::of(p.unit, p.shadow_unit) && ShadowAmount::of(p.start, p.shadow_start) &&
                ShadowAmount::of(p.target, p.shadow_target) && ShadowAmount::of(p.limit, p.shadow_limit);
    return true;
}

constexpr auto high_hits = rule::hit_table(rule::Variant::high);

// Spins left before the next checkpoint, shared by the runs of one call.
struct Budget {
    long left;
};

// Where a play stands: the step to do next, the hit of the number drawn
// when that step is the settlement, and whether the opening bet still has
// to be checked.
enum class Step { window, take, settle, finish };
struct Spot {
    Step step = Step::window;
    rule::Hit hit = rule::Hit::miss;
    bool first = true;
};

enum class Outcome { reached, missed, escalate, host };

// ---------------------------------------------------------------------------
// The shadow stage as tables
//
// In the shadow stage the bet is always one of a few values: the opening bet
// and its doublings after 1, 2, ... misses in a row (level k). Away from the
// edges of the shadow's range and from zero, every step on a balance that is
// a two-decimal value (not a host integer) moves its shadow by an amount that
// depends on the bet and the hit alone: taking the bet and settling are sums
// followed by two-decimal roundings, a balance's shadow is a whole number of
// cents (a multiple of 20), and rounding commutes with adding whole cents.
// The window tests compare the shadow with two bounds that depend on the
// bet alone.
//
// So each level's entries are found by running the rule's own templates
// (rule::take_bet, rule::settle, rule::lowest_to_bet, rule::goal_line) on
// ShadowAmount, from two reference balances far apart: the entry is the
// change of the shadow, kept only if both give the same change and the same
// kind of result. A level is built the first time a play reaches it and
// serves every play of the call. An entry the templates could not settle
// (a half-cent tie, a value beyond the shadow's range, a bet that is not one
// of the levels) is marked, and that step goes to the general loop.
//
// The table loop (table_spins) takes a step only where the result is known
// to be the templates': the balance is a two-decimal value with a shadow
// below `reach`, the bet is a level's, the shadow differs from both bounds
// (equal shadows may need the doubles), and neither the taken nor the
// settled balance is zero (a zero keeps the sign of the double). Anywhere
// else it hands the play, at the exact step it stands, to the general loop.
class ShadowTables {
public:
    static constexpr int max_levels = 64;
    static constexpr std::uint8_t general = 0xff;      // next level: settle in the general loop
    static constexpr std::int64_t reach = std::int64_t{1} << 43;   // |balance shadow| below it
    static constexpr std::int64_t entry_reach = std::int64_t{1} << 40;  // |bet|, |change| at most

    struct Level {
        std::int64_t lowest = 0;    // shadow of the lowest balance that fits the bet
        std::int64_t take = 0;      // change of the balance's shadow when the bet is taken
        std::int64_t gain[5] = {};  // change when the spin is settled, by rule::Hit
        std::uint8_t next[5] = {general, general, general, general, general};  // by rule::Hit
        bool open = false;          // lowest and take are known
    };

    // The tables of one call's plays: `opening` is the opening bet's shadow.
    // False when the goal line itself has no shadow (then no table is used).
    bool start(const NativePlay& p, const ShadowAmount& opening);
    bool started() const noexcept { return started_; }
    bool usable() const noexcept { return play_ != nullptr; }

    std::int64_t goal() const noexcept { return goal_; }
    int built() const noexcept { return built_; }
    const Level& level(int k) const noexcept { return levels_[k]; }
    const ShadowAmount& bet(int k) const noexcept { return bets_[k]; }
    // The level whose bet `b` is, or -1.
    int level_of(const ShadowAmount& b) const noexcept;
    // Builds the levels up to k.
    void build_to(int k);

private:
    void build(int k);

    const NativePlay* play_ = nullptr;
    bool started_ = false;
    std::int64_t goal_ = 0;
    int built_ = 0;
    int bets_known_ = 0;
    Level levels_[max_levels];
    ShadowAmount bets_[max_levels];
};

bool same_shadow(const ShadowAmount& a, const ShadowAmount& b) noexcept {
    return a.u() == b.u() && a.whole() == b.whole() && a.leaf() == b.leaf();
}

bool small(std::int64_t v) noexcept {
    return v <= ShadowTables::entry_reach && v >= -ShadowTables::entry_reach;
}

bool ShadowTables::start(const NativePlay& p, const ShadowAmount& opening) {
    play_ = &p;
    started_ = true;
    built_ = 0;
    bets_known_ = 1;
    bets_[0] = opening;
    try {
        const ShadowAmount g = rule::goal_line(p.shadow_start, p.shadow_target);
        goal_ = g.u();
    } catch (const NeedsDoubles&) {
        play_ = nullptr;
        return false;
    }
    return true;
}

int ShadowTables::level_of(const ShadowAmount& b) const noexcept {
    for (int k = 0; k < bets_known_; ++k)
        if (same_shadow(bets_[k], b)) return k;
    return -1;
}

void ShadowTables::build_to(int k) {
    while (built_ <= k) build(built_++);
}

void ShadowTables::build(int k) {
    const NativePlay& p = *play_;
    Level& l = levels_[k];
    const ShadowAmount b = bets_[k];
    if (!small(b.u())) return;  // every entry stays with the general loop
    // Two balances, whole cents and far apart, where nothing but the bet and
    // the hit can make the templates' steps fail.
    const ShadowAmount refs[2] = {ShadowAmount(false, true, std::int64_t{20} << 38),
                                  ShadowAmount(false, true, -(std::int64_t{20} << 37))};
    auto two_decimal = [](const ShadowAmount& a) { return !a.whole() && a.leaf() && a.u() % 20 == 0; };

    try {
        l.lowest = rule::lowest_to_bet(p.shadow_start, p.shadow_limit, b).u();
        std::int64_t take[2];
        for (int r = 0; r < 2; ++r) {
            const ShadowAmount taken = rule::take_bet(refs[r], b);
            if (!two_decimal(taken)) return;
            take[r] = taken.u() - refs[r].u();
        }
        if (take[0] != take[1] || !small(take[0])) return;
        l.take = take[0];
        l.open = true;
    } catch (const NeedsDoubles&) {
        return;
    }

    for (int h = 0; h < 5; ++h) {
        const auto hit = static_cast<rule::Hit>(h);
        try {
            std::int64_t gain[2];
            ShadowAmount next[2];
            for (int r = 0; r < 2; ++r) {
                ShadowAmount balance = refs[r];
                next[r] = b;
                rule::settle(balance, next[r], hit, p.shadow_unit);
                if (!two_decimal(balance)) throw NeedsDoubles{};
                gain[r] = balance.u() - refs[r].u();
            }
            if (gain[0] != gain[1] || !small(gain[0]) || !same_shadow(next[0], next[1])) continue;
            int n = level_of(next[0]);
            if (n < 0) {
                // A new bet: the next level, if it is the one after this.
                if (k + 1 != bets_known_ || bets_known_ == max_levels) continue;
                bets_[bets_known_] = next[0];
                n = bets_known_++;
            }
            l.gain[h] = gain[0];
            l.next[h] = static_cast<std::uint8_t>(n);
        } catch (const NeedsDoubles&) {
            // stays with the general loop
        }
    }
}

// Spins by the tables from the spot (the window step of a play past its
// opening check) while they can tell the step; then balance, bet, spot and
// budget are left where the general loop goes on.
void table_spins(ShadowTables& t, wheel::HostWheel& w, Budget& budget, ShadowAmount& balance,
                 ShadowAmount& bet, Spot& spot) {
    if (balance.whole() || !balance.leaf() || balance.u() % 20 != 0 || balance.u() >= ShadowTables::reach ||
        balance.u() <= -ShadowTables::reach)
        return;
    int k = t.level_of(bet);
    if (k < 0) return;
    t.build_to(k);
    std::int64_t u = balance.u();
    long left = budget.left;
    const std::int64_t goal = t.goal();
    for (;;) {
        const ShadowTables::Level& l = t.level(k);
        // The checkpoint, the window's end and the equal shadows are the
        // general loop's.
        if (left <= 1 || !l.open || !(u < goal && u > l.lowest)) break;
        const std::int64_t taken = u + l.take;
        if (taken == 0) break;
        --left;
        const auto h = static_cast<std::size_t>(high_hits[static_cast<std::size_t>(w.spin())]);
        const std::uint8_t n = l.next[h];
        const std::int64_t settled = taken + l.gain[h];
        if (n == ShadowTables::general || settled == 0 || settled >= ShadowTables::reach ||
            settled <= -ShadowTables::reach) {
            budget.left = left;
            balance = ShadowAmount(false, true, taken);
            bet = t.bet(k);
            spot.hit = static_cast<rule::Hit>(h);
            spot.step = Step::settle;
            return;
        }
        if (n >= t.built()) t.build_to(n);
        u = settled;
        k = n;
    }
    budget.left = left;
    balance = ShadowAmount(false, true, u);
    bet = t.bet(k);
}

// The spin loop is the one hot loop: everything it calls from the rule is
// inlined into it, so balance and bet stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_HOT_LOOP [[gnu::flatten]]
#else
#define QUORVEX_HOT_LOOP
#endif

// Spins on amounts of kind A from `spot` on. Escape is what A throws when a
// step is beyond it; balance, bet and spot then describe the play just
// before that step, for the next kind of amount.
// With tables (shadow amounts only), the spins they can tell go by them.
template <class A, class Escape>
QUORVEX_HOT_LOOP Outcome spins(wheel::HostWheel& w, Budget& budget, const A& unit, const A& start, const A& target,
              const A& limit, A& balance, A& bet, Spot& spot, ShadowTables* tables = nullptr) {
    try {
        for (;;) {
            if constexpr (std::is_same_v<A, ShadowAmount>) {
                if (tables != nullptr && spot.step == Step::window && !spot.first)
                    table_spins(*tables, w, budget, balance, bet, spot);
            }
            switch (spot.step) {
                case Step::window:
                    if (--budget.left <= 0) {
                        budget.left = w.interval();
                        if (!w.checkpoint()) return Outcome::host;
                    }
                    if (!rule::window_open(balance, bet, start, target, limit)) {
                        spot.step = Step::finish;
                        break;
                    }
                    if (spot.first) {
                        // Only native amounts report a bad opening bet.
                        if (!gt(bet, A{})) return Outcome::escalate;
                        spot.first = false;
                    }
                    spot.step = Step::take;
                    [[fallthrough]];
                case Step::take:
                    balance = rule::take_bet(balance, bet);
                    spot.hit = high_hits[static_cast<std::size_t>(w.spin())];
                    spot.step = Step::settle;
                    [[fallthrough]];
                case Step::settle: {
                    A settled = balance, next_bet = bet;
                    rule::settle(settled, next_bet, spot.hit, unit);
                    balance = settled;
                    bet = next_bet;
                    spot.step = Step::window;
                    break;
                }
                case Step::finish:
                    return rule::goal_reached(balance, start, target) ? Outcome::reached : Outcome::missed;
            }
        }
    } catch (const Escape&) {
        return Outcome::escalate;
    }
}

// The rest of a play with host amounts from `spot`, drawing through the
// host's random.randint.
bool carry_on_host(wheel::HostWheel& w, const NativePlay& p, const NativeAmount& balance,
                   const NativeAmount& bet, const Spot& spot) {
    w.release();
    const HostPlay hp = host_play(p.host);
    HostAmount b = balance.to_host_amount();
    HostAmount t = bet.to_host_amount();
    switch (spot.step) {
        case Step::finish: return rule::goal_reached(b, hp.start, hp.target);
        case Step::take: {
            b = rule::take_bet(b, t);
            Ref number = host::randint(0, 36);
            rule::settle(b, t, host_hit_of(host_groups(rule::Variant::high), number.get()), hp.unit);
            break;
        }
        case Step::settle: rule::settle(b, t, spot.hit, hp.unit); break;
        case Step::window: break;
    }
    return host_loop(hp, std::move(b), std::move(t), spot.first);
}

// `tables`: the settlement tables of the call's plays, or nullptr (a single
// play gains nothing from them).
bool play_native(wheel::HostWheel& w, const NativePlay& p, Budget& budget, ShadowTables* tables = nullptr) {
    NativeAmount balance, bet;
    try {
        balance = round2(p.start);
        bet = rule::opening_bet(p.unit);
    } catch (const AmountOverflow&) {
        w.release();
        return host_play_from_start(host_play(p.host));
    }
    Spot spot;
    ShadowAmount shadow_balance, shadow_bet;
    if (p.shadows && ShadowAmount::of(balance, shadow_balance) && ShadowAmount::of(bet, shadow_bet)) {
        if (tables != nullptr && !tables->started()) tables->start(p, shadow_bet);
        if (tables != nullptr && !tables->usable()) tables = nullptr;
        switch (spins<ShadowAmount, NeedsDoubles>(w, budget, p.shadow_unit, p.shadow_start,
                                                  p.shadow_target, p.shadow_limit, shadow_balance,
                                                  shadow_bet, spot, tables)) {
            case Outcome::reached: return true;
            case Outcome::missed: return false;
            case Outcome::host:
                return carry_on_host(w, p, shadow_balance.native(), shadow_bet.native(), spot);
            case Outcome::escalate:
                // Before the first spin the native amounts are still the
                // play's own, and they keep the sign of a zero, which a
                // shadow does not (the refusal of a bet of -0.0 names it).
                if (!spot.first) {
                    balance = shadow_balance.native();
                    bet = shadow_bet.native();
                }
                break;
        }
    }
    if (spot.first && spot.step == Step::window) {
        // The opening bet is checked on native amounts, where its value can be told.
        try {
            if (rule::window_open(balance, bet, p.start, p.target, p.limit)) {
                if (!gt(bet, NativeAmount::whole(0))) endless_play(bet.to_host().get());
                spot.first = false;
                spot.step = Step::take;
            } else {
                spot.step = Step::finish;
            }
        } catch (const AmountOverflow&) {
            return carry_on_host(w, p, balance, bet, spot);
        }
    }
    switch (spins<NativeAmount, AmountOverflow>(w, budget, p.unit, p.start, p.target, p.limit, balance,
                                                bet, spot)) {
        case Outcome::reached: return true;
        case Outcome::missed: return false;
        default: return carry_on_host(w, p, balance, bet, spot);
    }
}

// Whether looking names up in the module's namespace can run host code: it
// cannot while every key is an exact text (no __eq__ of the host's own).
bool plain_namespace(PyObject* module) {
    PyObject* dict = PyModule_GetDict(module);
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

bool simulate(PyObject* const args[4]) {
    NativePlay p;
    if (native_arguments(args, p)) {
        if (PyObject* generator = wheel::stock_instance()) {
            wheel::HostWheel w(generator);
            Budget budget{w.interval()};
            return play_native(w, p, budget);
        }
    }
    return host_play_from_start(host_play(args));
}

}  // namespace

void keep_own_functions(PyObject* module) {
    if (own_simulator != nullptr) return;
    own_simulator = module_function(module, simulator_name).release();
    own_percentage = module_function(module, percentage_name).release();
}

bool play_on_host(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    PyObject* const args[4] = {base_unit, initial_balance, goal, max_loss};
    return host_play_from_start(host_play(args));
}

Ref simulator(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    PyObject* const args[4] = {base_unit, initial_balance, goal, max_loss};
    return Ref::borrow(simulate(args) ? yes.get() : no.get());
}

Ref percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
               PyObject* max_loss, PyObject* already_checked) {
    if (!truthy(already_checked)) host::print_line(text("Please wait while calculating the probability ...").get());

    PyObject* const args[4] = {base_unit, initial_balance, goal, max_loss};
    NativePlay p;
    const bool native = native_arguments(args, p);

    // While the runs are native the generator's state is held here; it goes
    // back to the host before any host code runs and when the call ends.
    // While it is held, the namespace holds only exact texts as keys, so the
    // look-up of each run runs no host code either.
    std::optional<wheel::HostWheel> w;
    Budget budget{0};
    // Made once per call (not per play), only when the plays can use them.
    std::optional<ShadowTables> tables;
    if (native && p.shadows) tables.emplace();
    auto holding = [&] { return w && w->held(); };

    long result = 0;
    for (long run = 0; run < repetitions; ++run) {
        Ref simulate_fn = module_function(module, simulator_name);
        bool reached;
        if (native && simulate_fn.get() == own_simulator) {
            if (!holding() && plain_namespace(module)) {
                if (w) {
                    if (!w->reacquire()) w.reset();
                } else if (PyObject* generator = wheel::stock_instance()) {
                    w.emplace(generator);
                    budget.left = w->interval();
                }
            }
            if (holding()) {
                const long checkpoints = w->checkpoints();
                reached = play_native(*w, p, budget, tables ? &*tables : nullptr);
                // Signal handlers ran at a checkpoint: look at the namespace again.
                if (holding() && w->checkpoints() != checkpoints && !plain_namespace(module))
                    w->release();
            } else {
                check_interrupt();  // a short play never reaches a checkpoint of its own
                reached = simulate(args);
            }
        } else {
            if (w) w->release();
            check_interrupt();
            if (simulate_fn.get() == own_simulator) {
                reached = simulate(args);
            } else {
                Ref answer = call(simulate_fn.get(), base_unit, initial_balance, goal, max_loss);
                reached = compare(answer.get(), yes.get(), Py_EQ);
            }
        }
        if (reached) ++result;
    }
    w.reset();
    return real(round2(static_cast<double>(result * 100) / static_cast<double>(repetitions)));
}

Ref simulator_runs(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                   long plays) {
    PyObject* const args[4] = {base_unit, initial_balance, goal, max_loss};
    Ref answers = new_list();
    NativePlay p;
    const bool native = native_arguments(args, p);
    std::optional<ShadowTables> tables;
    if (native && p.shadows) tables.emplace();
    std::optional<wheel::HostWheel> w;
    Budget budget{0};
    for (long run = 0; run < plays; ++run) {
        if (native && !(w && w->held())) {
            if (w) {
                if (!w->reacquire()) w.reset();
            } else if (PyObject* generator = wheel::stock_instance()) {
                w.emplace(generator);
                budget.left = w->interval();
            }
        }
        const bool reached = w && w->held() ? play_native(*w, p, budget, tables ? &*tables : nullptr)
                                            : simulate(args);
        append(answers.get(), reached ? yes.get() : no.get());
    }
    return answers;
}

Ref optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                      PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    static const Name index_name{"index"};
    host::print_line(text("Please wait while calculating the optimal base unit ...").get());

    Ref percentages = new_list();
    Ref base_units = host::rotavo::get_base_units(casino, table, currency);
    Ref candidates = own(PyObject_GetIter(base_units.get()));
    while (Ref base_unit = Ref::steal(PyIter_Next(candidates.get()))) {
        check_interrupt();
        PyObject* unit = base_unit.get();
        const bool acceptable = compare(unit, goal, Py_LE) && compare(unit, initial_balance, Py_LE) &&
                                compare(unit, max_loss, Py_LE);
        if (acceptable) {
            Ref estimate = module_function(module, percentage_name);
            Ref value = estimate.get() == own_percentage
                            ? percentage(module, unit, initial_balance, goal, max_loss, Py_True)
                            : call(estimate.get(), unit, initial_balance, goal, max_loss, Py_True);
            append(percentages.get(), value.get());
        } else {
            append(percentages.get(), real(0.0).get());
        }
    }
    if (PyErr_Occurred()) throw_error();

    Ref max_percentage = host::max_of(percentages.get());
    Ref index = call_method(percentages.get(), index_name, max_percentage);
    Ref chosen = own(PyObject_GetItem(base_units.get(), index.get()));
    return own(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace qv

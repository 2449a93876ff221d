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
template <class A, class Escape>
QUORVEX_HOT_LOOP Outcome spins(wheel::HostWheel& w, Budget& budget, const A& unit, const A& start, const A& target,
              const A& limit, A& balance, A& bet, Spot& spot) {
    try {
        for (;;) {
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

bool play_native(wheel::HostWheel& w, const NativePlay& p, Budget& budget) {
    NativeAmount balance, bet;
    try {
        balance = round2(p.start);
        bet = rule::opening_bet(p.unit);
    } catch (const AmountOverflow&) {
        w.release();
        const HostPlay hp = host_play(p.host);
        return host_loop(hp, round2(hp.start), rule::opening_bet(hp.unit), true);
    }
    Spot spot;
    ShadowAmount shadow_balance, shadow_bet;
    if (p.shadows && ShadowAmount::of(balance, shadow_balance) && ShadowAmount::of(bet, shadow_bet)) {
        switch (spins<ShadowAmount, NeedsDoubles>(w, budget, p.shadow_unit, p.shadow_start,
                                                  p.shadow_target, p.shadow_limit, shadow_balance,
                                                  shadow_bet, spot)) {
            case Outcome::reached: return true;
            case Outcome::missed: return false;
            case Outcome::host:
                return carry_on_host(w, p, shadow_balance.native(), shadow_bet.native(), spot);
            case Outcome::escalate:
                balance = shadow_balance.native();
                bet = shadow_bet.native();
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
    const HostPlay hp = host_play(args);
    return host_loop(hp, round2(hp.start), rule::opening_bet(hp.unit), true);
}

}  // namespace

void keep_own_functions(PyObject* module) {
    if (own_simulator != nullptr) return;
    own_simulator = module_function(module, simulator_name).release();
    own_percentage = module_function(module, percentage_name).release();
}

bool play_on_host(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    PyObject* const args[4] = {base_unit, initial_balance, goal, max_loss};
    const HostPlay hp = host_play(args);
    return host_loop(hp, round2(hp.start), rule::opening_bet(hp.unit), true);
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
                reached = play_native(*w, p, budget);
                // Signal handlers ran at a checkpoint: look at the namespace again.
                if (holding() && w->checkpoints() != checkpoints && !plain_namespace(module))
                    w->release();
            } else {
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

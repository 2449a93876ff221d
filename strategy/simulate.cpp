#include "strategy/simulate.hpp"

#include "common/call.hpp"
#include "host/rotavo.hpp"
#include "host/services.hpp"
#include "strategy/amount.hpp"
#include "strategy/module_namespace.hpp"
#include "strategy/number_groups.hpp"
#include "strategy/rule.hpp"

namespace qv {

namespace {

// A bet that rounds to 0 or less never moves the balance towards either
// bound, so an open window would never close.
[[noreturn]] void endless_play(const HostAmount& bet) {
    raise_format(PyExc_ValueError,
                 "base_unit gives an opening bet of %R (20 base units rounded to two decimals); "
                 "it must be above 0, or the play never ends",
                 bet.get());
}

}  // namespace

bool play_on_host(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    const HostAmount unit = HostAmount::of(base_unit);
    const HostAmount start = HostAmount::of(initial_balance);
    const HostAmount target = HostAmount::of(goal);
    const HostAmount limit = HostAmount::of(max_loss);
    const HostGroups& groups = host_groups(rule::Variant::high);

    HostAmount balance = round2(start);
    HostAmount bet = rule::opening_bet(unit);
    bool first = true;
    while (rule::window_open(balance, bet, start, target, limit)) {
        if (first) {
            if (!gt(bet, HostAmount(integer(0)))) endless_play(bet);
            first = false;
        }
        check_interrupt();
        balance = rule::take_bet(balance, bet);
        Ref number = host::randint(0, 36);
        rule::settle(balance, bet, host_hit_of(groups, number.get()), unit);
    }
    return rule::goal_reached(balance, start, target);
}

Ref simulator(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    const bool reached = play_on_host(base_unit, initial_balance, goal, max_loss);
    return text(reached ? "yes" : "no");
}

Ref percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
               PyObject* max_loss, PyObject* already_checked) {
    static const Name simulator_name{"Quorvex_Simulator"};
    static const Name yes{"yes"};
    if (!truthy(already_checked)) host::print_line(text("Please wait while calculating the probability ...").get());

    long result = 0;
    for (long run = 0; run < repetitions; ++run) {
        check_interrupt();
        Ref simulate = module_function(module, simulator_name);
        Ref answer = call(simulate.get(), base_unit, initial_balance, goal, max_loss);
        if (compare(answer.get(), yes.get(), Py_EQ)) ++result;
    }
    return real(round2(static_cast<double>(result * 100) / static_cast<double>(repetitions)));
}

Ref optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                      PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    static const Name percentage_name{"Quorvex_Percentage"};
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
            append(percentages.get(),
                   call(estimate.get(), unit, initial_balance, goal, max_loss, Py_True).get());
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

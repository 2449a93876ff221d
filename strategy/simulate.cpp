#include "strategy/simulate.hpp"

#include "common/call.hpp"
#include "host/rotavo.hpp"
#include "host/services.hpp"
#include "strategy/hand_off.hpp"
#include "strategy/host_play.hpp"
#include "strategy/module_namespace.hpp"
#include "strategy/spread_runs.hpp"
#include "strategy/wheel/wheel.hpp"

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

bool simulate(PlayArgs args) {
    NativeArgs a;
    if (native_args(args, a)) {
        if (PyObject* generator = wheel::stock_instance()) {
            wheel::HostWheel w(generator);
            return play_one(w, a);
        }
    }
    return play_on_host(args);
}

}  // namespace

void keep_own_functions(PyObject* module) {
    if (own_simulator != nullptr) return;
    own_simulator = module_function(module, simulator_name).release();
    own_percentage = module_function(module, percentage_name).release();
}

Ref simulator(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    PyObject* const args[4] = {base_unit, initial_balance, goal, max_loss};
    return Ref::borrow(simulate(args) ? yes.get() : no.get());
}

Ref percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
               PyObject* max_loss, PyObject* already_checked) {
    // The setting is read first: reading it runs host code, which the
    // waiting line must not find running before the plays start.
    const int threads = estimate_threads();
    if (!truthy(already_checked)) host::print_line(text("Please wait while calculating the probability ...").get());
    PyObject* const args[4] = {base_unit, initial_balance, goal, max_loss};
    const long result = reached_in_runs(module, args, repetitions, threads);
    return real(round2(static_cast<double>(result * 100) / static_cast<double>(repetitions)));
}

long reached_in_runs(PyObject* module, PyObject* const args[4], long runs, int threads) {
    NativeArgs a;
    const bool native = native_args(args, a);
    NativeRuns native_runs(a);
    // Long runs go on several threads once they pay (spread_runs.hpp).
    SpreadRuns spread(a, !native ? 1 : threads > 0 ? threads : estimate_threads());
    auto still_ours = [&] {
        return plain_namespace(module) && module_function(module, simulator_name).get() == own_simulator;
    };

    // While the runs are native the generator's state is held here; it goes
    // back to the host before any host code runs and when the call ends.
    // While it is held no host code runs, so the namespace cannot change
    // and each run's look-up of Quorvex_Simulator would find the same
    // object: the runs go back to back until a checkpoint. The namespace
    // then holds only exact texts as keys, so no look-up runs host code.
    // On the heap: a host function that calls back into the module nests
    // these calls as deep as the host allows, on the one C stack.
    std::unique_ptr<wheel::HostWheel> w;
    auto holding = [&] { return w && w->held(); };

    long result = 0;
    long run = 0;
    while (run < runs) {
        Ref simulate_fn = module_function(module, simulator_name);
        if (native && simulate_fn.get() == own_simulator) {
            if (!holding() && plain_namespace(module)) {
                if (w) {
                    if (!w->reacquire()) w.reset();
                } else if (PyObject* generator = wheel::stock_instance()) {
                    w = std::make_unique<wheel::HostWheel>(generator);
                }
            }
            if (holding()) {
                const std::int64_t checkpoints = w->checkpoints();
                if (native_runs.for_steps() && spread.pays(*w, run, runs))
                    spread.play(*w, runs - run, run, result, still_ours);
                else
                    native_runs.play(*w, runs, run, result);
                // Signal handlers ran at a checkpoint: look at the namespace again.
                if (holding() && w->checkpoints() != checkpoints && !plain_namespace(module))
                    w->release();
                continue;
            }
            check_interrupt();  // a short play never reaches a checkpoint of its own
            result += simulate(args);
        } else {
            if (w) w->release();
            check_interrupt();
            if (simulate_fn.get() == own_simulator) {
                result += simulate(args);
            } else {
                Ref answer = call(simulate_fn.get(), args[0], args[1], args[2], args[3]);
                result += compare(answer.get(), yes.get(), Py_EQ);
            }
        }
        ++run;
    }
    return result;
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

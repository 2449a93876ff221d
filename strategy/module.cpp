// Module Quorvex: initialisation, the argument rules and the registration of
// the six functions the host calls.
//
// The module has the plug-in's shape (common/module.hpp): initialised once per
// process, the same module object on every later import and on a reload,
// refused by a second interpreter of the process. Its body binds the host's
// modules and standard services, then registers the six functions in the
// host's order; a body that fails registers nothing, and the next import
// runs it again. The module and its functions have no documentation string;
// each function carries its text signature, for inspect.signature.
#include "common/args.hpp"
#include "common/call.hpp"
#include "common/module.hpp"
#include "host/modules.hpp"
#include "strategy/live/session.hpp"
#include "strategy/number_groups.hpp"
#include "strategy/settings.hpp"
#include "strategy/simulate.hpp"
#include "strategy/wheel/wheel.hpp"

namespace qv {

namespace {

// --- the six entry points: the host's argument check, then the work -----------

PyObject* read_data_from_file_fn(PyObject*, PyObject* file_path) {
    return boundary([&] { return read_data_from_file(file_path); });
}

PyObject* process_data_fn(PyObject*, PyObject* data) {
    return boundary([&] { return process_data(data); });
}

constexpr Parameters<11> strategy_parameters{
    "Quorvex_Strategy",
    {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
     "to_addr", "version", "liveStats"}};

PyObject* strategy_fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = strategy_parameters.bind(args, nargs, kwnames);
        live::SessionArgs session{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]};
        return live::play_session(module, session);
    });
}

constexpr Parameters<4> simulator_parameters{
    "Quorvex_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}};

PyObject* simulator_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = simulator_parameters.bind(args, nargs, kwnames);
        return simulator(a[0], a[1], a[2], a[3]);
    });
}

constexpr Parameters<5> percentage_parameters{
    "Quorvex_Percentage", {"base_unit", "initial_balance", "goal", "max_loss", "already_checked"}};

PyObject* percentage_fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = percentage_parameters.bind(args, nargs, kwnames);
        return percentage(module, a[0], a[1], a[2], a[3], a[4]);
    });
}

constexpr Parameters<6> optimal_parameters{
    "Quorvex_Optimal_Base_Unit",
    {"casino", "table", "currency", "initial_balance", "goal", "max_loss"}};

PyObject* optimal_fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = optimal_parameters.bind(args, nargs, kwnames);
        return optimal_base_unit(module, a[0], a[1], a[2], a[3], a[4], a[5]);
    });
}

// --- registration ----------------------------------------------------------------

// Registered in this order. The signatures name the parameters above.
PyMethodDef functions[] = {
    one_argument_function("read_data_from_file", read_data_from_file_fn,
                          "read_data_from_file($module, file_path, /)\n--\n\n"),
    one_argument_function("process_data", process_data_fn, "process_data($module, data, /)\n--\n\n"),
    keywords_function("Quorvex_Strategy", strategy_fn,
                      "Quorvex_Strategy($module, casino, table, currency, base_unit, initial_balance, "
                      "goal, max_loss, number, to_addr, version, liveStats)\n--\n\n"),
    keywords_function("Quorvex_Simulator", simulator_fn,
                      "Quorvex_Simulator($module, base_unit, initial_balance, goal, max_loss)\n--\n\n"),
    keywords_function("Quorvex_Percentage", percentage_fn,
                      "Quorvex_Percentage($module, base_unit, initial_balance, goal, max_loss, "
                      "already_checked)\n--\n\n"),
    keywords_function("Quorvex_Optimal_Base_Unit", optimal_fn,
                      "Quorvex_Optimal_Base_Unit($module, casino, table, currency, initial_balance, "
                      "goal, max_loss)\n--\n\n"),
    end_of_functions,
};

void body(PyObject* module) {
    host::bind();
    make_host_groups();
    wheel::bind();
    add_functions(module, functions);
    keep_own_functions(module);
}

ProcessModule quorvex_module = process_module("Quorvex", body);

}  // namespace

}  // namespace qv

PyMODINIT_FUNC PyInit_Quorvex() {
    return qv::init_module(qv::quorvex_module);
}

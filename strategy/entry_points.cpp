/*
 * Binds each call's arguments to a fixed list of names and passes them on by position, with
 * binding and play both inside one boundary call.
 */
#include "strategy/entry_points.hpp"

#include "common/args.hpp"
#include "strategy/simulate.hpp"

namespace qv {

namespace {

// The order here is the index order of a[0] to a[3] below; change both together.
constexpr Parameters<4> simulator_parameters{
    "Quorvex_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}};

constexpr Parameters<5> percentage_parameters{
    "Quorvex_Percentage", {"base_unit", "initial_balance", "goal", "max_loss", "already_checked"}};

}  // namespace

PyObject* simulator_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = simulator_parameters.bind(args, nargs, kwnames);
        return simulator(a[0], a[1], a[2], a[3]);
    });
}

// Unlike simulator_entry, this passes the module object on to the work.
PyObject* percentage_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = percentage_parameters.bind(args, nargs, kwnames);
        return percentage(module, a[0], a[1], a[2], a[3], a[4]);
    });
}

}  // namespace qv

// Module Quorvex: initialisation, the argument rules and the registration of
// the six functions the host calls.
//
// The module is initialised once per process. Its object and constants are
// kept in process-wide storage, so importing it again (after removal from
// sys.modules, or on a reload) gives back the same module object. It refuses
// to load in a second interpreter of the process.
#include "common/args.hpp"
#include "common/call.hpp"
#include "host/modules.hpp"
#include "strategy/entry_points.hpp"
#include "strategy/live/session.hpp"
#include "strategy/number_groups.hpp"
#include "strategy/settings.hpp"
#include "strategy/simulate.hpp"
#include "strategy/wheel/wheel.hpp"

namespace qv {

namespace {

PyObject* the_module = nullptr;  // owned for the life of the process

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

constexpr Parameters<6> optimal_parameters{
    "Quorvex_Optimal_Base_Unit",
    {"casino", "table", "currency", "initial_balance", "goal", "max_loss"}};

PyObject* optimal_fn(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = optimal_parameters.bind(args, nargs, kwnames);
        return optimal_base_unit(module, a[0], a[1], a[2], a[3], a[4], a[5]);
    });
}

template <class F>
constexpr PyCFunction as_cfunction(F* f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int fastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef functions[] = {
    {"read_data_from_file", as_cfunction(read_data_from_file_fn), METH_O, nullptr},
    {"process_data", as_cfunction(process_data_fn), METH_O, nullptr},
    {"Quorvex_Strategy", as_cfunction(strategy_fn), fastcall, nullptr},
    {"Quorvex_Simulator", as_cfunction(simulator_entry), fastcall, nullptr},
    {"Quorvex_Percentage", as_cfunction(percentage_entry), fastcall, nullptr},
    {"Quorvex_Optimal_Base_Unit", as_cfunction(optimal_fn), fastcall, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// m_size 0 (not -1): the interpreter then calls PyInit_Quorvex again on a
// re-import instead of copying a stale module dictionary.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "Quorvex", nullptr, 0, functions, nullptr, nullptr, nullptr, nullptr,
};

Ref initialise() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        raise(PyExc_ImportError, "module Quorvex does not support loading in subinterpreters");
    if (the_module != nullptr) return Ref::borrow(the_module);

    host::bind();
    make_host_groups();
    wheel::bind();
    Ref module = own(PyModule_Create(&definition));
    keep_own_functions(module.get());
    the_module = module.copy().release();
    return module;
}

}  // namespace

}  // namespace qv

PyMODINIT_FUNC PyInit_Quorvex() {
    return qv::boundary([] { return qv::initialise(); });
}

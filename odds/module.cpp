// Module quorvex_odds._chain: the rule's chain built natively, and its exact
// odds solved natively (calls.hpp says what each function takes and gives).
// Not a module of the host's: it binds none of the host's modules.
#include "common/args.hpp"
#include "common/call.hpp"
#include "odds/calls.hpp"
#include "odds/exact_amount.hpp"

namespace qv::odds {

namespace {

constexpr Parameters<6> build_parameters{
    "build_chain", {"base_unit", "initial_balance", "goal", "max_loss", "table_limit", "state_limit"}};
constexpr Parameters<7> solve_parameters{
    "solve",
    {"base_unit", "initial_balance", "goal", "max_loss", "table_limit", "state_limit", "memory_limit"}};

PyObject* build_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] { return chain_tables(build_parameters.bind(args, nargs, kwnames)); });
}

PyObject* solve_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] { return play_figures(solve_parameters.bind(args, nargs, kwnames), nullptr); });
}

PyMethodDef functions[] = {
    {"build_chain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(build_fn)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_fn)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "quorvex_odds._chain",
    "The Quorvex rule's absorbing Markov chain, built on exact amounts, and its exact odds.", -1, functions,
    nullptr, nullptr, nullptr, nullptr,
};

Ref initialise() {
    Ref module = own(PyModule_Create(&definition));
    check(PyModule_AddObjectRef(module.get(), "STATE_LIMIT", integer(static_cast<long long>(max_states)).get()));
    check(PyModule_AddObjectRef(module.get(), "SOLVE_MEMORY_LIMIT", integer(max_solve_bytes).get()));
    add_result_types(module.get());
    check(PyModule_AddObjectRef(module.get(), "INTEGER_RANGE", integer(integer_range).get()));
    return module;
}

}  // namespace

}  // namespace qv::odds

PyMODINIT_FUNC PyInit__chain() {
    return qv::boundary([] { return qv::odds::initialise(); });
}

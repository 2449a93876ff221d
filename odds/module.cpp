// Module quorvex_odds._chain: the rule's chain built natively, and its exact
// odds solved natively (calls.hpp says what each function takes and gives).
// Not a module of the host's: it binds none of the host's modules.
// It has the plug-in's shape (common/module.hpp): made once per process and
// refused by a second interpreter, which the package meets before it loads
// numpy there (numpy loaded in a subinterpreter first is lost to the others).
#include "common/args.hpp"
#include "common/call.hpp"
#include "common/module.hpp"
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

// Each doc opens with the function's text signature, naming the parameters
// of its Parameters above.
PyMethodDef functions[] = {
    keywords_function("build_chain", build_fn,
                      "build_chain($module, base_unit, initial_balance, goal, max_loss, table_limit, "
                      "state_limit)\n--\n\n"
                      "The rule's chain as flat tables of bytes (a ChainTables)."),
    keywords_function("solve", solve_fn,
                      "solve($module, base_unit, initial_balance, goal, max_loss, table_limit, "
                      "state_limit, memory_limit)\n--\n\n"
                      "The chain's exact odds, solved natively (a Figures)."),
    end_of_functions,
};

void body(PyObject* module) {
    check(PyModule_SetDocString(
        module, "The Quorvex rule's absorbing Markov chain, built on exact amounts, and its exact odds."));
    add_functions(module, functions);
    check(PyModule_AddObjectRef(module, "STATE_LIMIT", integer(static_cast<long long>(max_states)).get()));
    check(PyModule_AddObjectRef(module, "SOLVE_MEMORY_LIMIT", integer(max_solve_bytes).get()));
    add_result_types(module);
    check(PyModule_AddObjectRef(module, "INTEGER_RANGE", integer(NativeAmount::limit).get()));
}

ProcessModule chain_module = process_module("quorvex_odds._chain", body);

}  // namespace

}  // namespace qv::odds

PyMODINIT_FUNC PyInit__chain() {
    return qv::init_module(qv::odds::chain_module);
}

// The shape of every module of the plug-in: its method table, made once per
// process, and loaded only by the process's main interpreter.
//
//   * Initialisation is multi-phase. `create` refuses a second interpreter
//     and hands back the module this process made already (the interpreter
//     calls it again on an import after removal from sys.modules), else a
//     fresh module named by the import's spec. `exec` runs the module's body
//     on that fresh object once the import system has set __file__ and the
//     other import attributes; on the kept module (a later import, a reload)
//     it does nothing.
//   * A body that fails keeps nothing: the import system discards the module
//     object, and the next import makes a fresh one and runs the whole body
//     again.
//   * The body adds the functions itself (`add_functions`); the definition
//     lists none, since the interpreter would add those afresh at every
//     import and undo a function the host put in one's place.
//   * The module and everything its body binds are process-wide, so another
//     interpreter must not be handed them: it gets the interpreter's own
//     ImportError, in the legacy kind of subinterpreter as in the isolated.
//
// Each function's doc opens with its text signature, as the interpreter reads
// it for inspect.signature: "name($module, a, b, /)\n--\n\n" then the doc,
// which may be empty (its __doc__ is then None).
#pragma once

#include "error.hpp"

namespace qv {

// The C type of the method table's slot for any function pointer.
template <class F>
PyCFunction as_cfunction(F* f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

using KeywordsFunction = PyObject* (*)(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames);

// A function whose parameters are taken by position or by keyword (vectorcall).
inline PyMethodDef keywords_function(const char* name, KeywordsFunction f, const char* doc) noexcept {
    return {name, as_cfunction(f), METH_FASTCALL | METH_KEYWORDS, doc};
}

// A function of exactly one argument, taken by position only.
inline PyMethodDef one_argument_function(const char* name, PyCFunction f, const char* doc) noexcept {
    return {name, f, METH_O, doc};
}

inline constexpr PyMethodDef end_of_functions{nullptr, nullptr, 0, nullptr};

// Adds the table's functions (ended by end_of_functions) to the module, in order.
inline void add_functions(PyObject* module, PyMethodDef* functions) {
    check(PyModule_AddFunctions(module, functions));
}

// One module of the plug-in. The definition comes first, so the interpreter's
// pointer to it leads back to the whole (process_module_of in module.cpp).
struct ProcessModule {
    PyModuleDef definition;
    void (*body)(PyObject* module);  // binds and adds everything; throws PyErrOccurred
    PyObject* made = nullptr;        // owned for the process once the body succeeded
    bool running = false;            // the body is under way (a nested load is refused)
    void* handed_back_state = nullptr;  // made's state block when `create` last handed it back
};

// The module `name`, without a documentation string of its own (a body that
// wants one sets it), whose body is `body`.
ProcessModule process_module(const char* name, void (*body)(PyObject* module)) noexcept;

// What the module's PyInit_<name> returns.
inline PyObject* init_module(ProcessModule& module) noexcept {
    return PyModuleDef_Init(&module.definition);
}

}  // namespace qv

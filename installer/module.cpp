// Module Add_strategy_Quorvex: the five text-file functions and the installer
// run, which patches the host's page and script when the module is imported.
//
// The module is initialised in two phases. Its module object is made by
// `create`, which gets the import's spec; the import system then sets
// __file__ and the other import attributes, and only then `execute` binds the
// functions and makes the run, so the run sees the module's own path however
// the module was found.
//
// The run happens once per process. After a run that succeeds the module
// object is kept for the life of the process, and every later import (also
// after removal from sys.modules, or on a reload) hands back that object and
// runs nothing. A run that fails leaves nothing behind, and the next import
// makes a fresh module object and the whole run again. The module refuses to
// load in a second interpreter of the process.
#include "common/args.hpp"
#include "common/call.hpp"
#include "installer/block_removal.hpp"
#include "installer/file_system.hpp"
#include "installer/insertion.hpp"
#include "installer/run.hpp"

namespace qv::installer {

namespace {

PyObject* the_module = nullptr;  // owned for the life of the process, after a successful run

Ref call_insertion(const Parameters<3>& parameters, Insertion kind, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames) {
    const auto a = parameters.bind(args, nargs, kwnames);
    insert_code_reporting(kind, {a[0], a[1], a[2]}, /*once=*/false);
    return Ref::borrow(Py_None);
}

Ref call_removal(const Parameters<2>& parameters, const BlockTokens& tokens, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames) {
    const auto a = parameters.bind(args, nargs, kwnames);
    remove_blocks(tokens, a[0], a[1]);
    return Ref::borrow(Py_None);
}

constexpr Parameters<3> after_line_parameters{
    "add_code_after_line", {"file_path", "code_to_add", "target_line"}};
constexpr Parameters<3> after_two_lines_parameters{
    "add_code_after_two_lines", {"file_path", "code_to_add", "target_line"}};
constexpr Parameters<3> after_three_lines_parameters{
    "add_code_after_three_lines", {"file_path", "code_to_add", "target_line"}};
constexpr Parameters<2> html_removal_parameters{
    "delete_blocks_from_html_file", {"file_path", "start_markers"}};
constexpr Parameters<2> js_removal_parameters{
    "delete_blocks_from_js_file", {"file_path", "start_markers"}};

PyObject* after_line_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        return call_insertion(after_line_parameters, Insertion::after_line, args, nargs, kwnames);
    });
}

PyObject* after_two_lines_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    return boundary([&] {
        return call_insertion(after_two_lines_parameters, Insertion::after_two_lines, args, nargs,
                              kwnames);
    });
}

PyObject* after_three_lines_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    return boundary([&] {
        return call_insertion(after_three_lines_parameters, Insertion::after_three_lines, args,
                              nargs, kwnames);
    });
}

PyObject* html_removal_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        return call_removal(html_removal_parameters, html_blocks, args, nargs, kwnames);
    });
}

PyObject* js_removal_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        return call_removal(js_removal_parameters, script_blocks, args, nargs, kwnames);
    });
}

constexpr const char html_removal_doc[] =
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

constexpr const char js_removal_doc[] =
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the "
    "next closing brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

template <class F>
constexpr PyCFunction as_cfunction(F* f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int fastcall = METH_FASTCALL | METH_KEYWORDS;

// Bound on the module in this order.
PyMethodDef functions[] = {
    {"add_code_after_line", as_cfunction(after_line_fn), fastcall, nullptr},
    {"add_code_after_two_lines", as_cfunction(after_two_lines_fn), fastcall, nullptr},
    {"add_code_after_three_lines", as_cfunction(after_three_lines_fn), fastcall, nullptr},
    {"delete_blocks_from_html_file", as_cfunction(html_removal_fn), fastcall, html_removal_doc},
    {"delete_blocks_from_js_file", as_cfunction(js_removal_fn), fastcall, js_removal_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* create(PyObject* spec, PyModuleDef*) {
    return boundary([&] {
        if (PyInterpreterState_Get() != PyInterpreterState_Main())
            raise(PyExc_ImportError,
                  "module Add_strategy_Quorvex does not support loading in subinterpreters");
        if (the_module != nullptr) return Ref::borrow(the_module);
        static const Name name{"name"};
        Ref module_name = attr(spec, name);
        return own(PyModule_NewObject(module_name.get()));
    });
}

int execute(PyObject* module) {
    if (module == the_module) return 0;  // the run was made already
    PyObject* done = boundary([&] {
        bind_services();
        check(PyModule_AddFunctions(module, functions));
        run_installer(module);
        the_module = Ref::borrow(module).release();
        return Ref::borrow(Py_None);
    });
    if (done == nullptr) return -1;
    Py_DECREF(done);
    return 0;
}

// The functions are not listed in the definition: the interpreter would add
// them afresh on every import, and a later import is to change nothing.
PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(execute)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

// m_size 0: no per-module state, and the interpreter calls the init function
// again on a later import, where `create` hands back the kept module.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "Add_strategy_Quorvex", nullptr, 0, nullptr, slots, nullptr, nullptr,
    nullptr,
};

}  // namespace

}  // namespace qv::installer

PyMODINIT_FUNC PyInit_Add_strategy_Quorvex() {
    return PyModuleDef_Init(&qv::installer::definition);
}

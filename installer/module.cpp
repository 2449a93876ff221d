// Module Add_strategy_Quorvex: the five text-file functions and the installer
// run, which patches the host's page and script when the module is imported.
//
// The module has the plug-in's shape (common/module.hpp). Its body runs in the
// second phase of the import, once the import system has set __file__, so
// the run sees the module's own path however the module was found. The run
// happens once per process: every later import (also after removal from
// sys.modules, or on a reload) hands back the kept module object and runs
// nothing. A run that fails keeps nothing, and the next import makes a fresh
// module object and the whole run again. A second interpreter is refused.
#include "common/args.hpp"
#include "common/call.hpp"
#include "common/module.hpp"
#include "installer/block_removal.hpp"
#include "installer/file_system.hpp"
#include "installer/insertion.hpp"
#include "installer/run.hpp"

namespace qv::installer {

namespace {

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
    "delete_blocks_from_html_file($module, file_path, start_markers)\n--\n\n"
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

constexpr const char js_removal_doc[] =
    "delete_blocks_from_js_file($module, file_path, start_markers)\n--\n\n"
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the "
    "next closing brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to "
    "remove.\n"
    "    ";

// Bound on the module in this order. Each doc opens with the function's text
// signature, naming the parameters above; the two removal functions keep the
// host's documentation word for word after it.
PyMethodDef functions[] = {
    keywords_function("add_code_after_line", after_line_fn,
                      "add_code_after_line($module, file_path, code_to_add, target_line)\n--\n\n"),
    keywords_function("add_code_after_two_lines", after_two_lines_fn,
                      "add_code_after_two_lines($module, file_path, code_to_add, target_line)\n--\n\n"),
    keywords_function("add_code_after_three_lines", after_three_lines_fn,
                      "add_code_after_three_lines($module, file_path, code_to_add, target_line)\n--\n\n"),
    keywords_function("delete_blocks_from_html_file", html_removal_fn, html_removal_doc),
    keywords_function("delete_blocks_from_js_file", js_removal_fn, js_removal_doc),
    end_of_functions,
};

// The services, the five functions, then the run; a run that fails keeps
// nothing, and the next import makes it all again.
void body(PyObject* module) {
    bind_services();
    add_functions(module, functions);
    run_installer(module);
}

ProcessModule installer_module = process_module("Add_strategy_Quorvex", body);

}  // namespace

}  // namespace qv::installer

PyMODINIT_FUNC PyInit_Add_strategy_Quorvex() {
    return qv::init_module(qv::installer::installer_module);
}

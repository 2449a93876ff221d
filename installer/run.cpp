#include "installer/run.hpp"

#include "common/call.hpp"
#include "common/files.hpp"
#include "installer/insertion.hpp"
#include "installer/snippets.hpp"

namespace qv::installer {

namespace {

void set(PyObject* module, const char* name, PyObject* value) {
    check(PyObject_SetAttrString(module, name, value));
}

// The bundle folder (sys._MEIPASS) when the host runs from an unpacked
// bundle, else the folder of the module's own file. The module's folder is
// worked out in both cases, so a module without a usable path fails alike.
Ref front_end_folder(PyObject* module) {
    static const Name file{"__file__"};
    static const Name abspath{"abspath"};
    static const Name dirname{"dirname"};
    static const Name bundle{"_MEIPASS"};
    Ref os_path_module = os_path();
    Ref own_file = attr(module, file);
    Ref absolute = call_method(os_path_module.get(), abspath, own_file);
    Ref own_folder = call_method(os_path_module.get(), dirname, absolute);

    Ref sys = import("sys");
    PyObject* folder = PyObject_GetAttr(sys.get(), bundle.get());
    if (folder != nullptr) return Ref::steal(folder);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();
    return own_folder;
}

Ref joined(PyObject* folder, const char* leaf) {
    static const Name join{"join"};
    return call_method(os_path().get(), join, folder, text(leaf));
}

}  // namespace

void run_installer(PyObject* module) {
    const Snippets& code = snippets();
    Ref code1 = text(code.option);
    Ref code2 = text(code.container);
    Ref code3 = text(code.toggle_call);
    Ref code4 = text(code.toggle_function);
    set(module, "code1", code1.get());
    set(module, "code2", code2.get());
    set(module, "code3", code3.get());
    set(module, "code4", code4.get());

    Ref base_path = front_end_folder(module);
    set(module, "base_path", base_path.get());
    Ref page = joined(base_path.get(), "index.html");
    set(module, "file_path_html", page.get());
    Ref script = joined(base_path.get(), "scripts.js");
    set(module, "file_path_js", script.get());

    const Anchors& anchor = anchors();
    Ref anchor1 = text(anchor.option);
    Ref anchor2 = text(anchor.number_input);
    Ref anchor3 = text(anchor.toggle_call);
    Ref anchor4 = text(anchor.reset_line);

    // The page first, then the script; each step reads its file as the step
    // before left it.
    constexpr bool once = true;
    insert_code_reporting(Insertion::after_line, {page.get(), code1.get(), anchor1.get()}, once);
    insert_code_reporting(Insertion::after_two_lines, {page.get(), code2.get(), anchor2.get()}, once);
    insert_code_reporting(Insertion::after_line, {script.get(), code3.get(), anchor3.get()}, once);
    insert_code_reporting(Insertion::after_three_lines, {script.get(), code4.get(), anchor4.get()},
                          once);
}

}  // namespace qv::installer

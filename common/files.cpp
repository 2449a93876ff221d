#include "common/files.hpp"

#include "common/call.hpp"

namespace qv {

namespace {

// Kept for the life of the process once bound.
PyObject* builtins = nullptr;
PyObject* os = nullptr;

void keep(PyObject*& slot, PyObject* module) {
    if (slot == nullptr) slot = Ref::borrow(module).release();
}

}  // namespace

void bind_file_services(PyObject* builtins_module, PyObject* os_module_) {
    keep(builtins, builtins_module);
    keep(os, os_module_);
}

PyObject* os_module() noexcept { return os; }

Ref os_path() {
    static const Name path{"path"};
    return attr(os, path);
}

Ref checked_path(PyObject* file_path) {
    static const Name path_like{"PathLike"};
    static const Name fspath{"fspath"};
    Ref path = Ref::borrow(file_path);
    if (!PyUnicode_Check(file_path) && !PyBytes_Check(file_path)) {
        Ref kind = attr(os, path_like);
        if (check(PyObject_IsInstance(file_path, kind.get())) == 0 && PyIndex_Check(file_path))
            raise_format(PyExc_TypeError,
                         "file_path must be a str, bytes or os.PathLike object, not %.200s",
                         Py_TYPE(file_path)->tp_name);
        // A path-like object's path; anything else is refused in os.fspath's
        // words, which are the host's open's own.
        path = call_method(os, fspath, file_path);
    }
    // The plain text or bytes: a subclass could also be an index, which the
    // file functions would take as an open descriptor.
    if (PyBytes_Check(path.get())) return own(PyBytes_FromObject(path.get()));
    return own(PyUnicode_FromObject(path.get()));
}

Ref open_file(PyObject* path, const char* mode) {
    static const Name op{"open"};
    return call_method(builtins, op, path, text(mode));
}

Ref open_file(PyObject* path, const char* mode, int buffering) {
    static const Name op{"open"};
    return call_method(builtins, op, path, text(mode), integer(buffering));
}

void close_file(PyObject* file) {
    static const Name op{"close"};
    call_method(file, op);
}

void print_line(PyObject* line) {
    static const Name op{"print"};
    call_method(builtins, op, line);
}

}  // namespace qv

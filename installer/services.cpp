/*
 * Keeps four interpreter modules in process-wide pointers and forwards small services to them. The
 * calls that go through io, os, time or builtins use their pointer unchecked, so bind_services
 * must have succeeded first.
 */
#include "installer/services.hpp"

#include "common/call.hpp"

namespace qv::installer {

namespace {

// Kept for the life of the process once bound.
PyObject* io = nullptr;
PyObject* os = nullptr;
PyObject* time = nullptr;
PyObject* builtins = nullptr;

void bind_one(PyObject*& slot, const char* name) {
    // The slot is set only once the import succeeded, so after a failure part-way the next call
    // skips what is bound. release() hands the reference to the slot, which never drops it.
    if (slot == nullptr) slot = import(name).release();
}

}  // namespace

void bind_services() {
    bind_one(io, "io");
    bind_one(os, "os");
    bind_one(time, "time");
    bind_one(builtins, "builtins");
}

Ref open_text(PyObject* path, const char* mode) {
    static const Name op{"open"};
    return call_method(io, op, path, text(mode));
}

void close_file(PyObject* file) {
    static const Name op{"close"};
    call_method(file, op);
}

void print_line(PyObject* line) {
    static const Name op{"print"};
    call_method(builtins, op, line);
}

void sleep_seconds(double seconds) {
    static const Name op{"sleep"};
    call_method(time, op, real(seconds));
}

PyObject* os_module() noexcept { return os; }

Ref os_path() {
    static const Name path{"path"};
    return attr(os, path);
}

}  // namespace qv::installer

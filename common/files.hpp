// The interpreter's file services that both modules work through: the one
// rule for a path argument, the host's open and print, and closing a file on
// every path. bind_file_services() binds builtins and os once, when a module
// is first executed; each function is looked up on its module at the moment
// of the call, so a host (or a test) that substitutes one sees it used.
#pragma once

#include "error.hpp"

namespace qv {

// Keeps the modules builtins and os, as the module's own import found them,
// for the life of the process (a later call changes nothing).
void bind_file_services(PyObject* builtins, PyObject* os);

PyObject* os_module() noexcept;  // borrowed, bound by bind_file_services()
Ref os_path();                   // os.path, looked up when used

// A path argument as the plain text or bytes it stands for, as the host's
// file functions take it: a str or bytes as given, an os.PathLike object's
// path (os.fspath), so that errors name the path as the host's open names
// it. An integer, or anything else with __index__, which those functions
// would take as an open file descriptor (and close), is a TypeError of the
// plug-in's own; anything else is refused as os.fspath refuses it (None,
// a float: the host's own TypeError).
Ref checked_path(PyObject* file_path);

Ref open_file(PyObject* path, const char* mode);  // builtins.open(path, mode)
Ref open_file(PyObject* path, const char* mode, int buffering);  // ... and buffering
void close_file(PyObject* file);                  // file.close()
void print_line(PyObject* line);                  // builtins.print(line)

// Runs body(), then closes the file. When body fails, the file is closed all
// the same and body's error goes on (a failing close then takes its place,
// with body's error as its context, as a `with` block does).
template <class F>
auto closing(PyObject* file, F&& body) {
    decltype(body()) result;
    try {
        result = body();
    } catch (const PyErrOccurred&) {
        {
            SavedError saved;
            try {
                close_file(file);
            } catch (const PyErrOccurred&) {
            }
        }
        throw;
    }
    close_file(file);
    return result;
}

}  // namespace qv

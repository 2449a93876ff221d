// The interpreter's own modules that the installer works through. Each module
// is bound once, when the installer module is first executed; each function is
// looked up on its module at the moment of the call, so a host (or a test)
// that substitutes one sees its substitute used.
#pragma once

#include "common/ref.hpp"

namespace qv::installer {

// Imports io, os, time and builtins. Throws PyErrOccurred on failure; a later call
// tries again.
void bind_services();

Ref open_text(PyObject* path, const char* mode);  // io.open(path, mode)
void close_file(PyObject* file);                  // file.close()
void print_line(PyObject* line);                  // builtins.print(line)
void sleep_seconds(double seconds);               // time.sleep(seconds)

PyObject* os_module() noexcept;  // borrowed, bound by bind_services()
Ref os_path();                   // os.path, looked up when used

}  // namespace qv::installer

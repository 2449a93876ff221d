// The vectorcall entry points of Quorvex_Simulator and Quorvex_Percentage:
// the host's argument check, then the work. Registered by the module, and by
// the internal probe module that runs them on its own namespace.
#pragma once

#include "common/ref.hpp"

namespace qv {

PyObject* simulator_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* percentage_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace qv

// The module's functions call one another by name through the module's own
// namespace, so a function the host puts in its place is the one called.
#pragma once

#include "common/call.hpp"

namespace qv {

// module.<name> as the module's namespace holds it now; NameError if absent.
inline Ref module_function(PyObject* module, const Name& name) {
    PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), name.get());
    if (found == nullptr) {
        if (!PyErr_Occurred()) raise_format(PyExc_NameError, "name '%s' is not defined", name.c_str());
        throw_error();
    }
    return Ref::borrow(found);
}

}  // namespace qv

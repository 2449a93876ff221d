// _quorvex_probe: the native pieces of the strategy module exposed one by one,
// so the tests can hold each of them against the host's own behaviour.
#include "common/call.hpp"
#include "strategy/round2.hpp"

namespace qv {
namespace {

// round2(x: float) -> float, the module's two-decimal rounding of a double.
PyObject* round2_fn(PyObject*, PyObject* x) {
    return boundary([&] {
        const double v = PyFloat_AsDouble(x);
        if (v == -1.0 && PyErr_Occurred()) throw_error();
        return real(round2(v));
    });
}

// round2_native(x: float) -> float | None: None where the native rounding
// hands over to the host's.
PyObject* round2_native_fn(PyObject*, PyObject* x) {
    return boundary([&] {
        const double v = PyFloat_AsDouble(x);
        if (v == -1.0 && PyErr_Occurred()) throw_error();
        double out;
        return round2_native(v, out) ? real(out) : Ref::borrow(Py_None);
    });
}

PyMethodDef functions[] = {
    {"round2", round2_fn, METH_O, nullptr},
    {"round2_native", round2_native_fn, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_quorvex_probe", "Internal probe of Quorvex's native pieces, for tests.",
    -1, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv

PyMODINIT_FUNC PyInit__quorvex_probe() { return PyModule_Create(&qv::definition); }

// Attribute look-ups, calls, truth tests and comparisons through the
// interpreter, each throwing PyErrOccurred on failure.
#pragma once

#include "error.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

namespace qv {

// An argument of a call: a borrowed object, or an owned one lent for the call.
class Arg {
public:
    Arg(PyObject* p) noexcept : p_(p) {}  // NOLINT: implicit by design
    Arg(const Ref& r) noexcept : p_(r.get()) {}  // NOLINT
    PyObject* get() const noexcept { return p_; }

private:
    PyObject* p_;
};

inline Ref attr(PyObject* obj, const Name& name) { return own(PyObject_GetAttr(obj, name.get())); }
inline Ref attr(PyObject* obj, const char* name) { return own(PyObject_GetAttrString(obj, name)); }

// Whether `obj` has the attribute; errors other than AttributeError propagate.
bool has_attr(PyObject* obj, const Name& name);

// callable(args...) with positional arguments only.
template <class... A>
Ref call(PyObject* callable, const A&... args) {
    std::array<PyObject*, sizeof...(A) + 1> argv{nullptr, Arg(args).get()...};
    return own(PyObject_Vectorcall(callable, argv.data() + 1,
                                   sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// obj.name(args...) looked up at the moment of the call.
template <class... A>
Ref call_method(PyObject* obj, const Name& name, const A&... args) {
    std::array<PyObject*, sizeof...(A) + 1> argv{obj, Arg(args).get()...};
    return own(PyObject_VectorcallMethod(name.get(), argv.data(),
                                         (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                         nullptr));
}

// callable(positional..., keyword=value...) with the keyword names given as
// a tuple of texts (the values follow the positional ones in `args`).
Ref call_with_keywords(PyObject* callable, std::initializer_list<Arg> args, PyObject* kwnames);

// The host's truth test.
inline bool truthy(PyObject* obj) { return check(PyObject_IsTrue(obj)) != 0; }

// `a OP b` followed by the truth test of its result, as an `if` or `while` does.
inline bool compare(PyObject* a, PyObject* b, int op) {
    Ref r = own(PyObject_RichCompare(a, b, op));
    return truthy(r.get());
}

inline Ref integer(long long v) { return own(PyLong_FromLongLong(v)); }
inline Ref real(double v) { return own(PyFloat_FromDouble(v)); }
inline Ref text(std::string_view s) {
    return own(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline Ref new_list() { return own(PyList_New(0)); }
inline void append(PyObject* list, PyObject* item) { check(PyList_Append(list, item)); }

// A module imported by name through the host's import machinery.
inline Ref import(const char* name) { return own(PyImport_ImportModule(name)); }

}  // namespace qv

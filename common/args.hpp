// The host's argument check for functions with named parameters, taken by
// position or by keyword (vectorcall convention). The messages are the
// host's standard ones:
//
//   f() takes exactly 4 positional arguments (3 given)
//   f() got multiple values for keyword argument 'goal'
//   f() got an unexpected keyword argument 'stake'
//
// A missing parameter reports how many parameters were bound before it.
#pragma once

#include "error.hpp"

#include <array>
#include <cstddef>

namespace qv {

namespace detail {
// Fills `out[0..n)`; throws PyErrOccurred (with TypeError set) on a wrong call.
void bind_arguments(const char* function, const char* const* names, std::size_t n,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out);
}  // namespace detail

// An int argument (exactly an int: no bool or subclass) from `least` to
// `most`, or ValueError "NAME must be an int from LEAST to MOST, not VALUE".
long long int_argument(const char* name, PyObject* value, long long least, long long most);

template <std::size_t N>
struct Parameters {
    const char* function;
    std::array<const char*, N> names;

    // The borrowed argument objects, in parameter order.
    std::array<PyObject*, N> bind(PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) const {
        std::array<PyObject*, N> out{};
        detail::bind_arguments(function, names.data(), N, args, nargs, kwnames, out.data());
        return out;
    }
};

}  // namespace qv

// Amounts as host objects, combined with the host's own operators. Every
// amount type of the rule (this one and native_amount.hpp's) offers the same
// free functions, found by argument-dependent look-up from rule.hpp:
//
//   times(k, x)  k * x          (k a small integer constant, on the left)
//   over(x, k)   x / k          (true division)
//   plus(x, y)   x + y          minus(x, y)   x - y
//   round2(x)    round(x, 2)
//   lt / le / ge / gt(x, y)     the comparison and the truth test of its result
//
// `HostAmount`, the rule on host objects and always right, is a host number
// combined with the host's own operators, so integers stay integers until
// the first true division and any number kind the host passes (Decimal,
// Fraction, a subclass) works or fails exactly as the host's arithmetic
// would.
#pragma once

#include "common/call.hpp"
#include "host/services.hpp"
#include "strategy/round2.hpp"

namespace qv {

class HostAmount {
public:
    explicit HostAmount(Ref value) noexcept : value_(std::move(value)) {}
    static HostAmount of(PyObject* borrowed) { return HostAmount(Ref::borrow(borrowed)); }

    PyObject* get() const noexcept { return value_.get(); }
    Ref ref() const noexcept { return value_.copy(); }

private:
    Ref value_;
};

inline HostAmount times(long k, const HostAmount& x) {
    return HostAmount(own(PyNumber_Multiply(integer(k).get(), x.get())));
}
inline HostAmount over(const HostAmount& x, long k) {
    return HostAmount(own(PyNumber_TrueDivide(x.get(), integer(k).get())));
}
inline HostAmount plus(const HostAmount& x, const HostAmount& y) {
    return HostAmount(own(PyNumber_Add(x.get(), y.get())));
}
inline HostAmount minus(const HostAmount& x, const HostAmount& y) {
    return HostAmount(own(PyNumber_Subtract(x.get(), y.get())));
}

// round(x, 2): a plain integer comes back unchanged, a plain float is rounded
// natively (the same result as the host's), anything else asks the host.
inline HostAmount round2(const HostAmount& x) {
    PyObject* v = x.get();
    if (PyLong_CheckExact(v)) return HostAmount(x.ref());
    if (PyFloat_CheckExact(v)) return HostAmount(real(round2(PyFloat_AS_DOUBLE(v))));
    return HostAmount(host::round_host(v, 2));
}

inline bool lt(const HostAmount& x, const HostAmount& y) { return compare(x.get(), y.get(), Py_LT); }
inline bool le(const HostAmount& x, const HostAmount& y) { return compare(x.get(), y.get(), Py_LE); }
inline bool ge(const HostAmount& x, const HostAmount& y) { return compare(x.get(), y.get(), Py_GE); }
inline bool gt(const HostAmount& x, const HostAmount& y) { return compare(x.get(), y.get(), Py_GT); }

}  // namespace qv

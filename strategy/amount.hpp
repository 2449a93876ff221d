// The amounts the strategy rule runs on. Every amount type offers the same
// free functions, found by argument-dependent look-up from rule.hpp:
//
//   times(k, x)  k * x          (k a small integer constant, on the left)
//   over(x, k)   x / k          (true division)
//   plus(x, y)   x + y          minus(x, y)   x - y
//   round2(x)    round(x, 2)
//   lt / le / ge / gt(x, y)     the comparison and the truth test of its result
//
// `HostAmount` is a host number combined with the host's own operators, so
// integers stay integers until the first true division and any number kind
// the host passes (Decimal, Fraction, a subclass) works or fails exactly as
// the host's arithmetic would.
#pragma once

#include "common/call.hpp"
#include "strategy/round2.hpp"
#include "host/services.hpp"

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

// ---------------------------------------------------------------------------
// NativeAmount: a host integer or float held natively, with the host's
// promotion rules: integer sums, differences and products stay integers,
// true division gives a double, anything combined with a double is a double
// (the integer converted exactly), and integers compare exactly with doubles.
//
// Integers are kept within +-2**53, where every one of them converts to a
// double exactly, so division and mixed arithmetic give the host's results
// bit for bit. An integer result outside that range throws AmountOverflow;
// the caller then carries on with the same values as HostAmount.
//
// Beside its host value (the integer, or the double exactly as the host
// computes it) an amount may carry a shadow: an integer u with the value
// within a tiny rounding error of u / 2000. Two-decimal values, the bet
// amounts times 36, 6 or 28 and those over 20 or 4 all have one. The shadow
// settles two-decimal rounding and comparisons with integer arithmetic
// whenever the error cannot matter, so the doubles form no chain from spin
// to spin:
//
//   * round2: the exact value lies at least 1/2000 away from every half
//     cent unless u is one (u = 10 mod 20); then the double decides, as the
//     host's rounding of the binary value does.
//   * comparisons: different shadows are at least 1/2000 apart; equal ones
//     leave it to the doubles.
//
// Shadows stay below 2**46 / 2000 (about 3.5e10) in size; the rule's
// expressions are at most three operations deep, so the error stays below
// 4 ulp of 3.5e10, about 3e-5, well inside 1/2000. Larger values simply have
// no shadow and go by their doubles.

#include <cstdint>

namespace qv {

struct AmountOverflow {};

class NativeAmount {
public:
    static constexpr std::int64_t limit = std::int64_t{1} << 53;
    static constexpr std::int64_t shadow_limit = std::int64_t{1} << 46;

    NativeAmount() noexcept = default;
    static NativeAmount whole(std::int64_t v) {
        if (v > limit || v < -limit) throw AmountOverflow{};
        NativeAmount a;
        a.whole_ = true;
        a.i_ = v;
        a.shaded_ = v <= shadow_limit / 2000 && v >= -shadow_limit / 2000;
        a.u_ = a.shaded_ ? v * 2000 : 0;
        return a;
    }
    // A double with the shadow it has when it is a two-decimal value.
    static NativeAmount real(double v) noexcept {
        NativeAmount a;
        a.d_ = v;
        const double cents = v * 100.0;
        if (cents > -static_cast<double>(shadow_limit / 20) && cents < static_cast<double>(shadow_limit / 20)) {
            const double c = (cents + 6755399441055744.0) - 6755399441055744.0;  // ties to even
            if (c / 100.0 == v) {
                a.shaded_ = true;
                a.u_ = static_cast<std::int64_t>(c) * 20;
            }
        }
        return a;
    }
    // A double computed from shaded operands (shaded says whether u is its shadow).
    static NativeAmount computed(double v, bool shaded, std::int64_t u) noexcept {
        NativeAmount a;
        a.d_ = v;
        a.shaded_ = shaded && u <= shadow_limit && u >= -shadow_limit;
        a.u_ = u;
        return a;
    }
    // The host number as a native amount: an exact int within the range or
    // an exact float; false for anything else (bool, subclasses, Decimal...).
    static bool of(PyObject* value, NativeAmount& out) noexcept {
        if (PyFloat_CheckExact(value)) {
            out = real(PyFloat_AS_DOUBLE(value));
            return true;
        }
        if (!PyLong_CheckExact(value)) return false;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow != 0 || v > limit || v < -limit) {
            if (v == -1 && PyErr_Occurred()) PyErr_Clear();
            return false;
        }
        out = whole(v);
        return true;
    }

    bool is_whole() const noexcept { return whole_; }
    std::int64_t whole_value() const noexcept { return i_; }
    // The value as the host converts it to a double (exact for integers).
    double as_double() const noexcept { return whole_ ? static_cast<double>(i_) : d_; }
    bool shaded() const noexcept { return shaded_; }
    std::int64_t shadow() const noexcept { return u_; }

    Ref to_host() const { return whole_ ? integer(i_) : ::qv::real(d_); }
    HostAmount to_host_amount() const { return HostAmount(to_host()); }

private:
    bool whole_ = false;
    bool shaded_ = false;
    std::int64_t i_ = 0;
    double d_ = 0.0;
    std::int64_t u_ = 0;
};

namespace detail {
inline std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
#if defined(__GNUC__) || defined(__clang__)
    if (__builtin_mul_overflow(a, b, &r)) throw AmountOverflow{};
#else
    const bool overflows = a > 0    ? (b > INT64_MAX / a || b < INT64_MIN / a)
                           : a < -1 ? (b > INT64_MIN / a || b < INT64_MAX / a)
                                    : (a == -1 && b == INT64_MIN);
    if (overflows) throw AmountOverflow{};
    r = a * b;
#endif
    return r;
}
inline std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
#if defined(__GNUC__) || defined(__clang__)
    if (__builtin_add_overflow(a, b, &r)) throw AmountOverflow{};
#else
    if ((b > 0 && a > INT64_MAX - b) || (b < 0 && a < INT64_MIN - b)) throw AmountOverflow{};
    r = a + b;
#endif
    return r;
}
inline std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
#if defined(__GNUC__) || defined(__clang__)
    if (__builtin_sub_overflow(a, b, &r)) throw AmountOverflow{};
#else
    if ((b < 0 && a > INT64_MAX + b) || (b > 0 && a < INT64_MIN + b)) throw AmountOverflow{};
    r = a - b;
#endif
    return r;
}

// round2(double) with its common case inline and without library calls:
// 100 x rounded to an integer by the 1.5 * 2**52 shift (ties to even, exact
// while |100 x| < 2**51), then divided by 100, one correctly rounded
// division. Where the rounded product lies exactly half-way, the product's
// own rounding error decides, and the full rounding is asked.
inline double round2_inline(double x) {
    constexpr double shift = 6755399441055744.0;   // 1.5 * 2**52
    constexpr double top = 2251799813685248.0 / 100;  // |100 x| below 2**51
    const double ax = x < 0 ? -x : x;
    if (!(ax >= 0.005 && ax < top)) return round2(x);  // tiny, huge, infinite or NaN
    const double p = 100.0 * x;
    const double n = (p + shift) - shift;
    const double d = p - n;
    if (d == 0.5 || d == -0.5) return round2(x);
    return n / 100.0;
}
}  // namespace detail

// The shadows follow the exact values: k u, u / k (when it divides), u + v.
inline NativeAmount times(long k, const NativeAmount& x) {
    if (x.is_whole()) return NativeAmount::whole(detail::checked_mul(k, x.whole_value()));
    return NativeAmount::computed(static_cast<double>(k) * x.as_double(), x.shaded(), k * x.shadow());
}
inline NativeAmount over(const NativeAmount& x, long k) {
    // Within the range both operands are exact doubles, and one IEEE
    // division is the correctly rounded quotient the host's int / int gives.
    return NativeAmount::computed(x.as_double() / static_cast<double>(k),
                                  x.shaded() && x.shadow() % k == 0, x.shadow() / k);
}
inline NativeAmount plus(const NativeAmount& x, const NativeAmount& y) {
    if (x.is_whole() && y.is_whole())
        return NativeAmount::whole(detail::checked_add(x.whole_value(), y.whole_value()));
    return NativeAmount::computed(x.as_double() + y.as_double(), x.shaded() && y.shaded(),
                                  x.shadow() + y.shadow());
}
inline NativeAmount minus(const NativeAmount& x, const NativeAmount& y) {
    if (x.is_whole() && y.is_whole())
        return NativeAmount::whole(detail::checked_sub(x.whole_value(), y.whole_value()));
    return NativeAmount::computed(x.as_double() - y.as_double(), x.shaded() && y.shaded(),
                                  x.shadow() - y.shadow());
}

inline NativeAmount round2(const NativeAmount& x) {
    if (x.is_whole()) return x;
    if (x.shaded()) {
        // The nearest multiple of 20 (a whole cent), unless u is half-way.
        std::int64_t r = (x.shadow() + 10) % 20;
        if (r < 0) r += 20;
        const std::int64_t cents20 = x.shadow() + 10 - r;
        // A zero keeps the sign of the double, which the shadow cannot tell.
        if (r != 0 && cents20 != 0)
            return NativeAmount::computed(static_cast<double>(cents20) / 2000.0, true, cents20);
    }
    return NativeAmount::real(detail::round2_inline(x.as_double()));
}

// Integers convert exactly, so comparing the doubles is the host's exact
// comparison (and every comparison with NaN is false, as in the host).
// Different shadows decide by themselves.
inline bool lt(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() < y.whole_value();
    if (x.shaded() && y.shaded() && x.shadow() != y.shadow()) return x.shadow() < y.shadow();
    return x.as_double() < y.as_double();
}
inline bool le(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() <= y.whole_value();
    if (x.shaded() && y.shaded() && x.shadow() != y.shadow()) return x.shadow() < y.shadow();
    return x.as_double() <= y.as_double();
}
inline bool ge(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() >= y.whole_value();
    if (x.shaded() && y.shaded() && x.shadow() != y.shadow()) return x.shadow() > y.shadow();
    return x.as_double() >= y.as_double();
}
inline bool gt(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() > y.whole_value();
    if (x.shaded() && y.shaded() && x.shadow() != y.shadow()) return x.shadow() > y.shadow();
    return x.as_double() > y.as_double();
}

// ---------------------------------------------------------------------------
// ShadowAmount: the shadow alone, for the long native loops. The value is an
// integer u with the host value within a tiny rounding error of u / 2000
// (see NativeAmount), whether it is a host integer, and whether it is a
// "leaf": a value whose double is exactly u / 2000 correctly rounded (host
// integers, two-decimal arguments and every two-decimal rounding). Each
// operation is integer arithmetic; where the shadow cannot decide (a
// half-cent tie, equal shadows of values that are not both leaves, a zero
// whose sign the host would keep, a size beyond the shadow's range) it
// throws NeedsDoubles and the caller redoes that step on NativeAmount.

struct NeedsDoubles {};

class ShadowAmount {
public:
    ShadowAmount() noexcept = default;
    ShadowAmount(bool whole, bool leaf, std::int64_t u) : whole_(whole), leaf_(leaf), u_(u) {
        // |u| <= shadow_limit in one unsigned comparison (u is far from overflow).
        constexpr auto span = static_cast<std::uint64_t>(2 * NativeAmount::shadow_limit);
        if (static_cast<std::uint64_t>(u + NativeAmount::shadow_limit) > span) throw NeedsDoubles{};
    }

    // The shadow form of a native amount that is a leaf; false if it has none.
    static bool of(const NativeAmount& a, ShadowAmount& out) noexcept {
        if (!a.shaded()) return false;
        out.whole_ = a.is_whole();
        out.leaf_ = true;
        out.u_ = a.shadow();
        return true;
    }
    // Back to a native amount; only leaves have their double at hand.
    NativeAmount native() const {
        if (whole_) return NativeAmount::whole(u_ / 2000);
        return NativeAmount::computed(static_cast<double>(u_) / 2000.0, true, u_);
    }

    bool whole() const noexcept { return whole_; }
    bool leaf() const noexcept { return leaf_; }
    std::int64_t u() const noexcept { return u_; }

private:
    bool whole_ = false;
    bool leaf_ = false;
    std::int64_t u_ = 0;
};

inline ShadowAmount times(long k, const ShadowAmount& x) {
    return ShadowAmount(x.whole(), x.whole(), k * x.u());
}
inline ShadowAmount over(const ShadowAmount& x, long k) {
    if (x.u() % k != 0) throw NeedsDoubles{};
    // int / int is the correctly rounded quotient: still a leaf.
    return ShadowAmount(false, x.whole(), x.u() / k);
}
inline ShadowAmount plus(const ShadowAmount& x, const ShadowAmount& y) {
    const bool whole = x.whole() && y.whole();
    return ShadowAmount(whole, whole, x.u() + y.u());
}
inline ShadowAmount minus(const ShadowAmount& x, const ShadowAmount& y) {
    const bool whole = x.whole() && y.whole();
    return ShadowAmount(whole, whole, x.u() - y.u());
}
inline ShadowAmount round2(const ShadowAmount& x) {
    if (x.whole()) return x;
    std::int64_t r = (x.u() + 10) % 20;
    if (r < 0) r += 20;
    const std::int64_t cents20 = x.u() + 10 - r;
    if (r == 0 || cents20 == 0) throw NeedsDoubles{};
    return ShadowAmount(false, true, cents20);
}

namespace detail {
// -1, 0 or 1 as x compares with y; NeedsDoubles when only the doubles know.
inline int order(const ShadowAmount& x, const ShadowAmount& y) {
    if (x.u() != y.u()) return x.u() < y.u() ? -1 : 1;
    if (x.leaf() && y.leaf()) return 0;
    throw NeedsDoubles{};
}
}  // namespace detail

inline bool lt(const ShadowAmount& x, const ShadowAmount& y) { return detail::order(x, y) < 0; }
inline bool le(const ShadowAmount& x, const ShadowAmount& y) { return detail::order(x, y) <= 0; }
inline bool ge(const ShadowAmount& x, const ShadowAmount& y) { return detail::order(x, y) >= 0; }
inline bool gt(const ShadowAmount& x, const ShadowAmount& y) { return detail::order(x, y) > 0; }

}  // namespace qv

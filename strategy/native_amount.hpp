// Exact native amounts: a host integer or float held natively, with the host's
// promotion rules: integer sums, differences and products stay integers,
// true division gives a double, anything combined with a double is a double
// (the integer converted exactly), and integers compare exactly with doubles.
//
// Integers are kept within +-2**53, where every one of them converts to a
// double exactly, so division and mixed arithmetic give the host's results
// bit for bit. An integer result outside that range is no error: the
// amount is then out of range (in_range() is false), so is every result
// computed from it, and the caller carries on with the same values as
// host amounts (host_amount.hpp) from the step that left the range.
// Comparisons with an amount out of range are false and mean nothing.
//
// The rule's operations on them are those of host_amount.hpp: times, over,
// plus, minus, round2, lt, le, ge, gt. Nothing here reaches the host's
// modules: the exact odds build their chain on this type too.
#pragma once

#include "common/call.hpp"
#include "strategy/round2.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace qv {

class NativeAmount {
public:
    static constexpr std::int64_t limit = std::int64_t{1} << 53;

    NativeAmount() noexcept = default;  // the integer 0
    static NativeAmount whole(std::int64_t v) noexcept {
        NativeAmount a;
        a.kind_ = v > limit || v < -limit ? Kind::out_of_range : Kind::whole;
        a.i_ = v;
        return a;
    }
    static NativeAmount real(double v) noexcept {
        NativeAmount a;
        a.kind_ = Kind::real;
        a.d_ = v;
        return a;
    }
    static NativeAmount out_of_range() noexcept {
        NativeAmount a;
        a.kind_ = Kind::out_of_range;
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

    bool in_range() const noexcept { return kind_ != Kind::out_of_range; }
    // The same kind and value, bit for bit (0.0 and -0.0 differ).
    bool same_as(const NativeAmount& o) const noexcept {
        if (kind_ != o.kind_) return false;
        if (kind_ == Kind::whole) return i_ == o.i_;
        return kind_ == Kind::out_of_range || std::bit_cast<std::uint64_t>(d_) == std::bit_cast<std::uint64_t>(o.d_);
    }
    // In range and not an infinity or NaN.
    bool is_finite() const noexcept { return kind_ == Kind::whole || (kind_ == Kind::real && std::isfinite(d_)); }
    bool is_whole() const noexcept { return kind_ == Kind::whole; }
    std::int64_t whole_value() const noexcept { return i_; }
    // The value as the host converts it to a double (exact for integers).
    double as_double() const noexcept { return kind_ == Kind::whole ? static_cast<double>(i_) : d_; }

    // Only for amounts in range.
    Ref to_host() const { return is_whole() ? integer(i_) : ::qv::real(d_); }

private:
    enum class Kind : std::uint8_t { whole, real, out_of_range };
    Kind kind_ = Kind::whole;
    std::int64_t i_ = 0;
    double d_ = 0.0;
};

// Within the range no integer operation here overflows 64 bits (k <= 36).
inline NativeAmount times(long k, const NativeAmount& x) noexcept {
    if (!x.in_range()) return x;
    if (x.is_whole()) return NativeAmount::whole(k * x.whole_value());
    return NativeAmount::real(static_cast<double>(k) * x.as_double());
}
inline NativeAmount over(const NativeAmount& x, long k) noexcept {
    // Within the range both operands are exact doubles, and one IEEE
    // division is the correctly rounded quotient the host's int / int gives.
    if (!x.in_range()) return x;
    return NativeAmount::real(x.as_double() / static_cast<double>(k));
}
inline NativeAmount plus(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (!x.in_range() || !y.in_range()) return NativeAmount::out_of_range();
    if (x.is_whole() && y.is_whole()) return NativeAmount::whole(x.whole_value() + y.whole_value());
    return NativeAmount::real(x.as_double() + y.as_double());
}
inline NativeAmount minus(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (!x.in_range() || !y.in_range()) return NativeAmount::out_of_range();
    if (x.is_whole() && y.is_whole()) return NativeAmount::whole(x.whole_value() - y.whole_value());
    return NativeAmount::real(x.as_double() - y.as_double());
}

inline NativeAmount round2(const NativeAmount& x) noexcept {
    if (!x.in_range() || x.is_whole()) return x;
    return NativeAmount::real(round2(x.as_double()));
}

// Integers convert exactly, so comparing the doubles is the host's exact
// comparison (and every comparison with NaN is false, as in the host).
inline bool lt(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() < y.whole_value();
    return x.in_range() && y.in_range() && x.as_double() < y.as_double();
}
inline bool le(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() <= y.whole_value();
    return x.in_range() && y.in_range() && x.as_double() <= y.as_double();
}
inline bool ge(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() >= y.whole_value();
    return x.in_range() && y.in_range() && x.as_double() >= y.as_double();
}
inline bool gt(const NativeAmount& x, const NativeAmount& y) noexcept {
    if (x.is_whole() && y.is_whole()) return x.whole_value() > y.whole_value();
    return x.in_range() && y.in_range() && x.as_double() > y.as_double();
}

}  // namespace qv

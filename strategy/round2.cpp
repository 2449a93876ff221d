#include "strategy/round2.hpp"

#include "common/call.hpp"

#include <cmath>

namespace qv {

namespace {
constexpr double two52 = 4503599627370496.0;     // from here on every double is an integer
constexpr double limit = 9007199254740992.0 / 100;  // below this, 100 x stays below 2**53
}  // namespace

bool round2_native(double x, double& out) noexcept {
    const double ax = std::fabs(x);
    if (!(ax < two52)) {  // integers, infinities and NaN stay as they are
        out = x;
        return true;
    }
    if (ax < 0.005) {  // |x| below one half of 0.01: the sign survives
        out = std::copysign(0.0, x);
        return true;
    }
    if (ax >= limit) return false;

    // 100 x = p + e exactly; r is p rounded to an integer, ties to even.
    const double p = 100.0 * x;
    const double e = std::fma(100.0, x, -p);
    double n = std::nearbyint(p);
    // p - n is exact. Only when p lies exactly half-way between two integers
    // can the error e move the exact value across the half.
    const double d = p - n;
    if (std::fabs(d) == 0.5 && e != 0.0 && (e > 0.0) == (d > 0.0)) n += (d > 0.0) ? 1.0 : -1.0;
    out = (n == 0.0) ? std::copysign(0.0, x) : n / 100.0;
    return true;
}

double round2(double x) {
    double out;
    if (round2_native(x, out)) return out;
    static const Name round_method{"__round__"};
    Ref number = real(x);
    Ref rounded = call_method(number.get(), round_method, integer(2));
    const double value = PyFloat_AsDouble(rounded.get());
    if (value == -1.0 && PyErr_Occurred()) throw_error();
    return value;
}

}  // namespace qv

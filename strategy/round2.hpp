// Two-decimal rounding of a double exactly as the host's round(x, 2) does it:
// the exact binary value of x is rounded to two decimals with ties to even
// (only exact binary halves are ties), and the result is the double nearest
// to that decimal. 0.125 -> 0.12, 0.375 -> 0.38, 2.675 -> 2.67 (its binary
// value lies below the half), 12.345 -> 12.35.
//
// From 2**46 up, doubles lie 2**-6 or more apart, farther than twice the
// 0.005 a two-decimal rounding moves a value, so the nearest double to the
// rounded decimal is x itself: round(x, 2) == x there, as for infinities and
// NaN. Below, the rounding is found natively for every double, without the
// host: nothing here reaches the interpreter.
#pragma once

#include <cmath>
#include <cstdint>

namespace qv {

// 100 x rounded to an integer, ties to even, from x's exact binary value (the
// hundredths of round(x, 2)); for finite |x| < 2**46, in integers only.
std::int64_t hundredths(double x) noexcept;

// round(x, 2) for every double. The common case inline: 100 x rounded by the
// 1.5 * 2**52 shift (ties to even, exact while |100 x| < 2**51). The rounded
// product p differs from the exact 100 x by less than half its last place,
// so p's nearest integer is the exact one's unless p lies exactly half-way,
// where the product's own error decides and hundredths() is asked.
inline double round2(double x) noexcept {
    constexpr double shift = 6755399441055744.0;       // 1.5 * 2**52
    constexpr double fast_top = 2251799813685248.0 / 100;  // |100 x| below 2**51
    constexpr double identity = 70368744177664.0;       // 2**46
    const double ax = std::fabs(x);
    double n;
    if (ax < fast_top) {
        const double p = 100.0 * x;
        n = (p + shift) - shift;
        const double d = p - n;
        if (d == 0.5 || d == -0.5) n = static_cast<double>(hundredths(x));
    } else if (ax < identity) {
        n = static_cast<double>(hundredths(x));
    } else {
        return x;  // also infinities and NaN
    }
    // One correctly rounded division: the double nearest to the decimal n / 100.
    return n == 0.0 ? std::copysign(0.0, x) : n / 100.0;
}

}  // namespace qv

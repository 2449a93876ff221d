/*
 * Rounds 100 x to the nearest integer, ties to even, by exact integer arithmetic on the bits of
 * the double.
 */
#include "strategy/round2.hpp"

#include <bit>

namespace qv {

std::int64_t hundredths(double x) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto field = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (field != 0 ? std::uint64_t{1} << 52 : 0);
    // |x| = mantissa * 2**-shift with shift >= 7 below 2**46; 100 * mantissa
    // stays below 2**60.
    const int shift = 1075 - (field != 0 ? field : 1);
    const std::uint64_t product = mantissa * 100;
    std::uint64_t n = 0;
    if (shift < 62) {  // beyond, 100 |x| is below a quarter
        const std::uint64_t whole = product >> shift;
        const std::uint64_t rest = product & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        // Ties go to even: 0.125 gives 12.5, so 12; 0.375 gives 37.5, so 38.
        n = whole + ((rest > half) | ((rest == half) & (whole & 1)));
    }
    const auto h = static_cast<std::int64_t>(n);
    // The integer result has no negative zero: -0.001 gives plain 0.
    return bits >> 63 ? -h : h;
}

}  // namespace qv

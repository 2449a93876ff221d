// Amounts in whole steps of a scale (a cent, a unit, a quarter), exact: the
// rule's operations on them give what the host's arithmetic gives on the
// doubles of those steps wherever those doubles are exact, so the plays in
// whole steps (cents_play.hpp) fill their levels by running rule.hpp on
// this type, and the rule is written once.
//
// A value is an exact fraction of steps. round2 rounds it to hundredths of
// a unit, which for cents is a whole step. One case is not exact in steps:
// a value lying exactly half-way between two hundredths, which the host's
// doubles settle by their binary error (an odd-cent bet's six-line pays a
// half cent). round2 then keeps the lower hundredth and marks the amount
// `half`: the host's own doubles decide that spin.
//
// Within the scales' reach (bets up to 2**47 steps, the rule's factors up to
// 36, its divisors 20 and 4) no operation here passes 2**63.
#pragma once

#include <cstdint>
#include <numeric>

namespace qv {

class StepAmount {
public:
    // `steps` whole steps, of which `per_unit` make one unit.
    static StepAmount whole(std::int64_t steps, std::int64_t per_unit) noexcept {
        return StepAmount(steps, 1, per_unit, false);
    }
    static StepAmount fraction(std::int64_t num, std::int64_t den, std::int64_t per_unit, bool half) noexcept {
        return StepAmount(num, den, per_unit, half);
    }

    // Half-way between two hundredths: the value held is the lower one.
    bool is_half() const noexcept { return half_; }
    // The lower whole step of a whole or half amount.
    std::int64_t steps() const noexcept { return num_ / den_; }

    std::int64_t num() const noexcept { return num_; }
    std::int64_t den() const noexcept { return den_; }
    std::int64_t per_unit() const noexcept { return per_unit_; }

private:
    StepAmount(std::int64_t num, std::int64_t den, std::int64_t per_unit, bool half) noexcept
        : per_unit_(per_unit), half_(half) {
        const std::int64_t g = std::gcd(num, den);
        num_ = num / g;
        den_ = den / g;
    }

    std::int64_t num_ = 0, den_ = 1;  // den_ > 0, lowest terms
    std::int64_t per_unit_ = 1;
    bool half_ = false;
};

inline StepAmount times(long k, const StepAmount& x) noexcept {
    return StepAmount::fraction(k * x.num(), x.den(), x.per_unit(), x.is_half());
}
inline StepAmount over(const StepAmount& x, long k) noexcept {
    return StepAmount::fraction(x.num(), x.den() * k, x.per_unit(), x.is_half());
}
inline StepAmount plus(const StepAmount& x, const StepAmount& y) noexcept {
    const std::int64_t den = std::lcm(x.den(), y.den());
    return StepAmount::fraction(x.num() * (den / x.den()) + y.num() * (den / y.den()), den, x.per_unit(),
                                x.is_half() || y.is_half());
}
inline StepAmount minus(const StepAmount& x, const StepAmount& y) noexcept {
    return plus(x, StepAmount::fraction(-y.num(), y.den(), y.per_unit(), y.is_half()));
}

// To the nearest hundredth of a unit; half-way marks the amount (see above).
inline StepAmount round2(const StepAmount& x) noexcept {
    const std::int64_t q = x.num() * 100, d = x.den() * x.per_unit();
    std::int64_t low = q / d, rest = q % d;
    if (rest < 0) {
        --low;
        rest += d;
    }
    const bool half = x.is_half() || 2 * rest == d;
    if (2 * rest > d) ++low;
    return StepAmount::fraction(low * x.per_unit(), 100, x.per_unit(), half);
}

}  // namespace qv

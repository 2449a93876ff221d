// Two-decimal rounding of a double exactly as the host's round(x, 2) does it:
// the exact binary value of x is rounded to two decimals with ties to even
// (only exact binary halves are ties), and the result is the double nearest
// to that decimal. 0.125 -> 0.12, 0.375 -> 0.38, 2.675 -> 2.67 (its binary
// value lies below the half), 12.345 -> 12.35.
#pragma once

namespace qv {

// The rounding without any string conversion, for every x except the few
// with 2**53 / 100 <= |x| < 2**52, where it returns false and leaves `out`.
bool round2_native(double x, double& out) noexcept;

// The rounding for every x; the rare values round2_native leaves out go
// through the host's own float rounding (throws PyErrOccurred on failure).
double round2(double x);

}  // namespace qv

// The roots' band solved by LAPACK's banded LU (gbsv), from SciPy's LAPACK:
// scipy.linalg.cython_lapack exports its routines to compiled code as
// capsules, looked up by name at each solve. The solve runs without the
// interpreter lock, so other host threads go on during a long one.
#pragma once

#include "odds/reduced_system.hpp"

namespace qv::odds {

// Solves (I - R)^T v = rhs in place: `storage` (band.rows() * n numbers, in
// write_band's layout) takes the LU factors and `rhs` (n numbers) the
// solution. Returns LAPACK's info: 0, or i > 0 when U(i, i) is exactly zero
// (no solution then). Needs the lock on entry; lets it go for the solve.
int solve_band(const Band& band, int n, double* storage, double* rhs);

}  // namespace qv::odds

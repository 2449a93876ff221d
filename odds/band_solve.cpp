#include "odds/band_solve.hpp"

#include "common/call.hpp"
#include "common/lock.hpp"

#include <vector>

namespace qv::odds {

namespace {

// gbsv as SciPy's Cython declaration gives it: LAPACK's Fortran interface,
// every argument by address, integers 32-bit.
using Gbsv = void(int* n, int* kl, int* ku, int* nrhs, double* ab, int* ldab, int* ipiv, double* b,
                  int* ldb, int* info);

Gbsv* scipy_gbsv() {
    Ref lapack = import("scipy.linalg.cython_lapack");
    Ref exported = attr(lapack.get(), "__pyx_capi__");
    PyObject* capsule = PyDict_GetItemString(exported.get(), "dgbsv");  // borrowed
    if (capsule == nullptr || !PyCapsule_CheckExact(capsule))
        raise(PyExc_ImportError, "scipy.linalg.cython_lapack exports no dgbsv");
    void* function = PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule));
    if (function == nullptr) throw_error();
    return reinterpret_cast<Gbsv*>(function);
}

}  // namespace

int solve_band(const Band& band, int n, double* storage, double* rhs) {
    Gbsv* gbsv = scipy_gbsv();
    int kl = band.lower, ku = band.upper, nrhs = 1, ldab = static_cast<int>(band.rows()), ldb = n, info = 0;
    if (n == 0) return 0;
    std::vector<int> pivots(static_cast<std::size_t>(n));
    {
        LockReleased released;
        gbsv(&n, &kl, &ku, &nrhs, storage, &ldab, pivots.data(), rhs, &ldb, &info);
    }
    if (info < 0) raise_format(PyExc_SystemError, "gbsv refused its argument %d", -info);
    return info;
}

}  // namespace qv::odds

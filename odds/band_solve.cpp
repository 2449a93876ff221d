/*
 * Solves a banded linear system in place with LAPACK's dgbsv, reached through the function pointer
 * that SciPy's Cython module exports. Each call fetches the capsule and checks the C declaration
 * it carries as its name before the pointer is cast, then runs the routine with the interpreter
 * lock released. The lookup and the error reports touch host objects, so they stay outside that
 * stretch.
 */
#include "odds/band_solve.hpp"

#include "common/call.hpp"
#include "common/lock.hpp"

#include <string_view>
#include <vector>

namespace qv::odds {

namespace {

// gbsv as SciPy's Cython declaration gives it: LAPACK's Fortran interface,
// every argument by address, integers 32-bit.
using Gbsv = void(int* n, int* kl, int* ku, int* nrhs, double* ab, int* ldab, int* ipiv, double* b,
                  int* ldb, int* info);

// Whether a capsule's name, the C declaration Cython gives it, is the Gbsv
// above: 32-bit ints and doubles (SciPy names its double type "..._d").
bool is_gbsv_declaration(std::string_view name) {
    constexpr std::string_view head = "void (", tail = ")";
    if (!name.starts_with(head) || !name.ends_with(tail)) return false;
    name = name.substr(head.size(), name.size() - head.size() - tail.size());
    for (int k = 0; k < 10; ++k) {
        const std::size_t comma = name.find(", ");
        const std::string_view parameter = name.substr(0, comma);
        // Parameters 4 and 7, counted from 0, are ab and b, the two double arrays; the other eight
        // must read exactly "int *".
        const bool number = k == 4 || k == 7;
        if (number ? !(parameter == "double *" || parameter.ends_with("_d *")) : parameter != "int *") return false;
        // The separator must be missing at the tenth parameter and present before it, so a list of
        // nine or eleven is refused.
        if ((comma == std::string_view::npos) != (k == 9)) return false;
        name = comma == std::string_view::npos ? std::string_view{} : name.substr(comma + 2);
    }
    return true;
}

Gbsv* scipy_gbsv() {
    Ref lapack = import("scipy.linalg.cython_lapack");
    Ref exported = attr(lapack.get(), "__pyx_capi__");
    PyObject* capsule = PyDict_GetItemString(exported.get(), "dgbsv");  // borrowed
    if (capsule == nullptr || !PyCapsule_CheckExact(capsule))
        raise(PyExc_ImportError, "scipy.linalg.cython_lapack exports no dgbsv");
    const char* declaration = PyCapsule_GetName(capsule);
    if (declaration == nullptr || !is_gbsv_declaration(declaration))
        raise_format(PyExc_ImportError,
                     "scipy.linalg.cython_lapack's dgbsv is declared '%s', not with the 32-bit ints "
                     "and doubles this module passes",
                     declaration == nullptr ? "" : declaration);
    void* function = PyCapsule_GetPointer(capsule, declaration);
    if (function == nullptr) throw_error();
    return reinterpret_cast<Gbsv*>(function);
}

}  // namespace

int solve_band(const Band& band, int n, double* storage, double* rhs) {
    Gbsv* gbsv = scipy_gbsv();
    int kl = band.lower, ku = band.upper, nrhs = 1, ldab = static_cast<int>(band.rows()), ldb = n, info = 0;
    // LAPACK wants ldb to be at least 1, so an empty system stops here, though only after SciPy
    // was found.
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

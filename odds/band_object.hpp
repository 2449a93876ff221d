// quorvex_odds._chain.Band: the roots' band (reduced_system.hpp) held in
// native memory for its one solve. Host code sees only its size, len(band)
// numbers. solve_band takes the storage out of the object before it lets go
// of the interpreter lock, solves it in place and frees it, so a band is
// solved once, by one thread, and its gigabytes are never written or freed
// with the lock held.
#pragma once

#include "common/ref.hpp"
#include "odds/reduced_system.hpp"

#include <vector>

namespace qv::odds {

// Makes the type and adds it to `module` as Band; once, at initialisation.
void add_band_type(PyObject* module);

// A new Band holding `band` of `system`, written without the lock.
Ref new_band(const ReducedSystem& system, const Band& band);

struct BandSolution {
    std::vector<double> visits;  // per root
    int info = 0;                // LAPACK's: 0, or i > 0 when the factor is singular
};

// Solves a Band for the visits from root `start`. Refuses
// anything else than a Band not yet solved, and a start outside its roots.
// A solve that fails past those checks (SciPy's LAPACK not found) has taken
// the band all the same.
BandSolution solve_band_object(PyObject* band, PyObject* start);

}  // namespace qv::odds

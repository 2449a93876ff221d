#include "odds/band_object.hpp"

#include "common/args.hpp"
#include "common/call.hpp"
#include "common/lock.hpp"
#include "odds/band_solve.hpp"

#include <utility>
#include <vector>

namespace qv::odds {

namespace {

struct BandObject {
    PyObject_HEAD
    Band band;
    std::int32_t roots;
    double* storage;  // band.rows() * roots numbers; null once a solve took it
};

PyTypeObject* band_type = nullptr;  // made at initialisation, kept for the process

BandObject* as_band(PyObject* obj) { return reinterpret_cast<BandObject*>(obj); }

std::size_t numbers_of(const BandObject* b) {
    return b->band.rows() * static_cast<std::size_t>(b->roots);
}

// Freeing gigabytes takes a while; no host object is involved.
void free_storage(double* storage) {
    if (storage == nullptr) return;
    LockReleased released;
    delete[] storage;
}

void band_dealloc(PyObject* self) {
    free_storage(std::exchange(as_band(self)->storage, nullptr));
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // an instance of a heap type holds a reference to it
}

Py_ssize_t band_length(PyObject* self) { return static_cast<Py_ssize_t>(numbers_of(as_band(self))); }

PyType_Slot band_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(band_dealloc)},
    {Py_mp_length, reinterpret_cast<void*>(band_length)},
    {Py_tp_doc, const_cast<char*>("The roots' band of a chain, for one solve_band; len() is its numbers.")},
    {0, nullptr},
};

PyType_Spec band_spec = {
    "quorvex_odds._chain.Band", sizeof(BandObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, band_slots,
};

// LAPACK's indices are 32-bit.
constexpr long long lapack_most = 0x7fffffff;

}  // namespace

void add_band_type(PyObject* module) {
    Ref type = own(PyType_FromSpec(&band_spec));
    check(PyModule_AddObjectRef(module, "Band", type.get()));
    band_type = reinterpret_cast<PyTypeObject*>(type.release());
}

Ref new_band(const ReducedSystem& system, const Band& band) {
    const std::size_t numbers = band.rows() * static_cast<std::size_t>(system.roots);
    if (numbers > static_cast<std::size_t>(lapack_most))
        raise(PyExc_ValueError, "the roots' band takes more numbers than LAPACK's 32-bit indices reach");
    Ref object = own(band_type->tp_alloc(band_type, 0));
    BandObject* b = as_band(object.get());
    b->band = band;
    b->roots = system.roots;
    {
        // The object is not yet seen by any host code: only this call reaches it.
        LockReleased released;
        b->storage = new double[numbers]();
        write_band(system, band, b->storage);
    }
    return object;
}

BandSolution solve_band_object(PyObject* band, PyObject* start) {
    if (!PyObject_TypeCheck(band, band_type))
        raise_format(PyExc_TypeError, "band must be a Band of build_system, not %.100s", Py_TYPE(band)->tp_name);
    BandObject* b = as_band(band);
    if (b->storage == nullptr)
        raise(PyExc_ValueError, "the band was solved already: a Band is solved once (its storage takes the factors)");
    const long long root = int_argument("start", start, 0, b->roots - 1LL);
    BandSolution solution;
    solution.visits.assign(static_cast<std::size_t>(b->roots), 0.0);
    solution.visits[static_cast<std::size_t>(root)] = 1.0;
    double* storage = std::exchange(b->storage, nullptr);  // this call owns it now
    try {
        solution.info = solve_band(b->band, b->roots, storage, solution.visits.data());
    } catch (...) {
        free_storage(storage);
        throw;
    }
    free_storage(storage);
    return solution;
}

}  // namespace qv::odds

/*
 * Finds the index and the words inside a generator object by their offsets in a mirrored struct,
 * and tests that mirror against the running interpreter. The test takes a throwaway generator
 * through three stages: a state stored by tuples and read in place, draws compared with the
 * reference, and a state written in place and read by tuples. The accessors themselves verify
 * nothing.
 */
#include "strategy/wheel/generator_layout.hpp"

#include "common/call.hpp"

#include <cstddef>
#include <cstring>

namespace qv::wheel::layout {

namespace {

// The object head, the index and the 624 words.
struct Layout {
    PyObject_HEAD
    int index;
    std::uint32_t state[Mt19937::words];
};

char* bytes_of(PyObject* generator) noexcept { return reinterpret_cast<char*>(generator); }

void load(PyObject* generator, Mt19937& g) noexcept {
    std::memcpy(g.mt, words(generator), sizeof g.mt);
    g.index = index(generator);
}

void store(PyObject* generator, const Mt19937& g) noexcept {
    std::memcpy(words(generator), g.mt, sizeof g.mt);
    set_index(generator, g.index);
}

bool same(const Mt19937& a, const Mt19937& b) noexcept {
    return a.index == b.index && std::memcmp(a.mt, b.mt, sizeof a.mt) == 0;
}

// `x` is carried out to the caller, so a second fill continues the sequence instead of repeating
// the same words.
void fill(Mt19937& g, std::uint32_t& x) noexcept {
    for (auto& w : g.mt) w = (x = x * 1664525u + 1013904223u);
}

}  // namespace

std::uint32_t* words(PyObject* generator) noexcept {
    return reinterpret_cast<std::uint32_t*>(bytes_of(generator) + offsetof(Layout, state));
}

int index(PyObject* generator) noexcept {
    int i;
    std::memcpy(&i, bytes_of(generator) + offsetof(Layout, index), sizeof i);
    return i;
}

void set_index(PyObject* generator, int i) noexcept {
    std::memcpy(bytes_of(generator) + offsetof(Layout, index), &i, sizeof i);
}

bool check(PyObject* base, PyObject* cls, const TupleRoute& tuples) {
    auto* type = reinterpret_cast<PyTypeObject*>(base);
    // Sizes are compared before any offset is used, so the reads and writes below stay inside the
    // object.
    if (type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(Layout)) || type->tp_itemsize != 0)
        return false;
    if (reinterpret_cast<PyTypeObject*>(cls)->tp_basicsize < type->tp_basicsize) return false;
    Ref probe = call(base);
    Mt19937 pattern{};
    std::uint32_t x = 0x2545f491u;
    fill(pattern, x);
    // From 611, 13 draws use up words 611 to 623, the 14th twists, and the 40th leaves the index
    // at 27.
    pattern.index = 611;  // the draws below cross a twist

    // Written by setstate, read in place.
    tuples.store(probe.get(), pattern);
    Mt19937 seen{};
    load(probe.get(), seen);
    if (!same(seen, pattern)) return false;

    // The host's getrandbits(32) draws the words the reference does, and
    // leaves in place the state the reference has.
    static const Name bits{"getrandbits"};
    Mt19937 native = pattern;
    for (int i = 0; i < 40; ++i) {
        Ref drawn = call_method(probe.get(), bits, integer(32));
        const unsigned long host = PyLong_AsUnsignedLong(drawn.get());
        // Where unsigned long has 32 bits, 0xffffffff is also a valid draw, so only the error flag
        // tells them apart.
        if (host == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_error();
        if (host != native.next()) return false;
    }
    load(probe.get(), seen);
    if (!same(seen, native)) return false;

    // Written in place, read by getstate.
    fill(pattern, x);
    // The probe now holds index 27 and other words, so a write that went astray would show in the
    // comparison.
    pattern.index = 5;
    store(probe.get(), pattern);
    tuples.load(probe.get(), seen);
    return same(seen, pattern);
}

}  // namespace qv::wheel::layout

// The state of the interpreter's generator object (_random.Random), read and
// written in place.
//
// Why: getstate()/setstate() build and parse a tuple of 625 integers, which
// costs more than a short play itself; the object holds the same state as
// the index and the 624 words right after its head. The layout is private
// to the interpreter, so it is used only after `check` saw it agree with
// getstate, setstate and getrandbits on a generator made for the purpose;
// when it does not (another interpreter build), the state goes by tuples.
#pragma once

#include "common/ref.hpp"
#include "strategy/wheel/mt19937.hpp"

#include <cstdint>

namespace qv::wheel::layout {

// The tuple route the check compares against (getstate and setstate).
struct TupleRoute {
    void (*load)(PyObject* generator, Mt19937& g);
    void (*store)(PyObject* generator, const Mt19937& g);
};

// Whether generators of type `base` (with the host's subclass `cls`) hold
// their state in the layout below. Throws PyErrOccurred when a host call
// fails.
bool check(PyObject* base, PyObject* cls, const TupleRoute& tuples);

// Only after check() said yes, for objects of that type:
std::uint32_t* words(PyObject* generator) noexcept;  // the 624 words, in place
int index(PyObject* generator) noexcept;
void set_index(PyObject* generator, int index) noexcept;

}  // namespace qv::wheel::layout

// Reference rules for everything built on this layer:
//
//   * `Ref` owns exactly one strong reference and releases it when it goes
//     out of scope. It is move-only, so an owned reference has one owner.
//   * A plain `PyObject*` is always borrowed: it is valid only while some
//     owner keeps it alive, and it is never released by the code holding it.
//   * `Name` is an interned text created once and kept for the life of the
//     process (never released, so no destructor runs after finalisation).
//
// Business code never calls Py_INCREF / Py_DECREF itself.
//
// A thread that has let the interpreter lock go and finds the interpreter
// exiting when it asks for the lock back is ended on the spot (on glibc by a
// forced unwind through every frame). The destructors that then run have no
// thread state and must not touch the interpreter: `Ref` leaves its object
// alone (a leak at exit) instead of freeing it under another thread's lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace qv {

// Whether the calling thread holds the interpreter lock with its own state:
// false while the lock is let go, and on a thread being ended at exit.
inline bool thread_has_state() noexcept { return _PyThreadState_UncheckedGet() != nullptr; }

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
            if (old != nullptr && thread_has_state()) Py_DECREF(old);
        }
        return *this;
    }
    ~Ref() {
        if (p_ != nullptr && thread_has_state()) Py_DECREF(p_);
    }

    // Takes over a new reference (which may be null).
    static Ref steal(PyObject* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference to a borrowed object (which may be null).
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return steal(p);
    }

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller (for return values to the interpreter).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    Ref copy() const noexcept { return borrow(p_); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

private:
    PyObject* p_ = nullptr;
};

// An interned attribute name or constant text, created on first use and
// kept for the life of the process. Only used with the interpreter's lock held.
class Name {
public:
    explicit constexpr Name(const char* text) noexcept : text_(text) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    // Borrowed; throws PyErrOccurred (error.hpp) when the text cannot be made.
    PyObject* get() const;
    const char* c_str() const noexcept { return text_; }

private:
    const char* text_;
    mutable PyObject* obj_ = nullptr;
};

}  // namespace qv

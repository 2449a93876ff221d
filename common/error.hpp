// Errors cross C++ frames as one exception type, `PyErrOccurred`, which means
// "the interpreter has an error set". Every function the interpreter calls
// has exactly one `boundary` that turns it back into a null return.
#pragma once

#include "ref.hpp"

#include <new>

#include <stdexcept>

// glibc ends a thread (pthread_exit, as the interpreter does to a daemon
// thread that asks for the lock once the interpreter exits) by a forced
// unwind: an exception of its own that a handler may see but never keep,
// and that carries no object (a handler naming it binds a null reference).
// So no handler here catches everything: each names the project's own error
// and the standard exceptions, and a forced unwind passes them all untouched.

namespace qv {

struct PyErrOccurred {};

[[noreturn]] inline void throw_error() { throw PyErrOccurred{}; }

// A new reference from the C API, or throw when it signalled an error.
inline Ref own(PyObject* p) {
    if (p == nullptr) throw_error();
    return Ref::steal(p);
}

// A C API status (negative on error) checked; the status is passed back.
inline int check(int status) {
    if (status < 0) throw_error();
    return status;
}

// Sets an error of the given kind and throws.
[[noreturn]] void raise(PyObject* kind, const char* message);
[[noreturn]] void raise_format(PyObject* kind, const char* format, ...);

// Lets other host threads take the interpreter lock once their turn is due
// (common.cpp says when), as the host does between its own bytecodes.
void give_turn_when_due();

// Whether the host asked to raise an exception in the calling thread
// (PyThreadState_SetAsyncExc: how a host ends a worker thread's call). The
// interpreter raises it between bytecodes, and a native loop runs none.
inline bool async_exception_pending() noexcept { return PyThreadState_Get()->async_exc != nullptr; }

// Raises that exception as the interpreter does, by running one bytecode
// (which throws PyErrOccurred once it is raised there).
void raise_async_exception();

// Gives other host threads their turn when it is due, then runs the host's
// pending signal handlers; a pending Ctrl+C becomes KeyboardInterrupt here,
// also one pressed by another thread at that turn. Long loops call this on
// every pass (a loop of native host functions runs no bytecode, so nothing
// else would give the turns), holding nothing that host code may not see.
inline void check_interrupt() {
    give_turn_when_due();
    if (PyErr_CheckSignals() < 0) throw_error();
    if (async_exception_pending()) raise_async_exception();
}

// Whether the calling thread's stack is nearly used up. On Windows the
// interpreter's C recursion limit (3000 nested calls in 3.12) lets calls
// that nest through host code run past the end of python.exe's 2 MB stack,
// a crash of the process; elsewhere the stacks are large enough for the
// limit to end the nesting first.
#ifdef _WIN32
bool stack_nearly_full() noexcept;
#else
constexpr bool stack_nearly_full() noexcept { return false; }
#endif

// The one place where C++ errors turn into the interpreter's null return. A
// call that finds the stack nearly used up ends as the interpreter ends too
// deep a nesting, with RecursionError. Not noexcept: a thread ended at exit
// unwinds through it (a noexcept frame would abort the process instead), and
// nothing then touches the interpreter, whose lock another thread holds.
template <class F>
PyObject* boundary(F&& body) {
    if (stack_nearly_full()) {
        PyErr_SetString(PyExc_RecursionError,
                        "maximum recursion depth exceeded (the thread's stack is nearly used up)");
        return nullptr;
    }
    try {
        return body().release();
    } catch (const PyErrOccurred&) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "error reported without an exception set");
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    } catch (const std::exception&) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
        return nullptr;
    }
}

// The current error taken out of the interpreter while clean-up runs, and put
// back (as the context of any newer error) when the scope ends.
class SavedError {
public:
    SavedError() noexcept : exc_(Ref::steal(PyErr_GetRaisedException())) {}
    SavedError(const SavedError&) = delete;
    SavedError& operator=(const SavedError&) = delete;
    ~SavedError();

private:
    Ref exc_;
};

}  // namespace qv

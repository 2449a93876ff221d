#include "args.hpp"
#include "call.hpp"
#include "error.hpp"
#include "ref.hpp"

#include <chrono>
#include <cstdarg>
#include <vector>

namespace qv {

PyObject* Name::get() const {
    if (obj_ == nullptr) {
        obj_ = PyUnicode_InternFromString(text_);
        if (obj_ == nullptr) throw_error();
    }
    return obj_;
}

void raise(PyObject* kind, const char* message) {
    PyErr_SetString(kind, message);
    throw_error();
}

void raise_format(PyObject* kind, const char* format, ...) {
    va_list vargs;
    va_start(vargs, format);
    PyErr_FormatV(kind, format, vargs);
    va_end(vargs);
    throw_error();
}

void raise_async_exception() {
    // A function of one bytecode, made once: the interpreter looks at the
    // thread's pending asynchronous exception as it starts to run it.
    static PyObject* nothing = nullptr;
    if (nothing == nullptr) {
        Ref globals = own(PyDict_New());
        check(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
        nothing = own(PyRun_String("lambda: None", Py_eval_input, globals.get(), globals.get())).release();
    }
    own(PyObject_CallNoArgs(nothing));
}

SavedError::~SavedError() {
    if (!exc_ || !thread_has_state()) return;
    PyObject* newer = PyErr_GetRaisedException();
    if (newer == nullptr) {
        PyErr_SetRaisedException(exc_.release());
    } else {
        if (newer != exc_.get()) PyException_SetContext(newer, exc_.release());
        PyErr_SetRaisedException(newer);
    }
}

namespace {

// When the running work last let other host threads have the lock.
// Process-wide: turns are owed to the waiting threads, whichever call runs.
std::chrono::steady_clock::time_point next_turn{};

// The host's switch interval (sys.getswitchinterval()), looked up at each
// turn so that a host that changes it is followed.
std::chrono::nanoseconds switch_interval() {
    double seconds = 0.005;
    if (PyObject* get = PySys_GetObject("getswitchinterval")) {  // borrowed
        Ref value = call(get);
        seconds = PyFloat_AsDouble(value.get());
        if (seconds == -1.0 && PyErr_Occurred()) throw_error();
    }
    const double bounded = seconds > 0.0 && seconds < 1.0 ? seconds : 0.005;
    return std::chrono::nanoseconds(static_cast<long long>(bounded * 1e9));
}

}  // namespace

// Turns go by elapsed time, never by a count of work, whose duration changes
// with the machine. A waiting thread asks the holder to hand over only after
// a whole switch interval without the lock changing hands, and every release
// restarts that wait: released sooner, the lock comes straight back to this
// thread and the waiter never gets in. Half an interval more leaves room for
// the waiter's timer to fire late; by then it has asked, and the release waits
// until it really took the lock. The interval is read before the turn, so
// that nothing runs between the turn and the caller's look at the signals a
// thread may have raised during it.
void give_turn_when_due() {
    if (std::chrono::steady_clock::now() < next_turn) return;
    const auto interval = switch_interval();
    PyThreadState* thread = PyEval_SaveThread();
    PyEval_RestoreThread(thread);
    next_turn = std::chrono::steady_clock::now() + interval + interval / 2;
}

bool has_attr(PyObject* obj, const Name& name) {
    PyObject* value = PyObject_GetAttr(obj, name.get());
    if (value != nullptr) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();
    return false;
}

Ref call_with_keywords(PyObject* callable, std::initializer_list<Arg> args, PyObject* kwnames) {
    std::vector<PyObject*> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(nullptr);
    for (const Arg& a : args) argv.push_back(a.get());
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    const auto npos = static_cast<Py_ssize_t>(args.size()) - nkw;
    return own(PyObject_Vectorcall(callable, argv.data() + 1,
                                   static_cast<size_t>(npos) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                   kwnames));
}

namespace detail {

namespace {

[[noreturn]] void wrong_count(const char* function, std::size_t expected, Py_ssize_t given) {
    raise_format(PyExc_TypeError, "%.200s() takes exactly %zd positional argument%s (%zd given)",
                 function, static_cast<Py_ssize_t>(expected), expected == 1 ? "" : "s", given);
}

bool same_name(PyObject* keyword, const char* name) {
    return PyUnicode_Check(keyword) && PyUnicode_CompareWithASCIIString(keyword, name) == 0;
}

}  // namespace

void bind_arguments(const char* function, const char* const* names, std::size_t n,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    const auto expected = static_cast<Py_ssize_t>(n);
    if (nkw == 0) {
        if (nargs != expected) wrong_count(function, n, nargs);
        for (std::size_t i = 0; i < n; ++i) out[i] = args[i];
        return;
    }
    if (nargs > expected) wrong_count(function, n, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

    // The parameters not given by position are taken from the keywords, in
    // parameter order. As the host does, a keyword left over is reported
    // before a missing parameter, so a misspelt name is named in the error.
    std::vector<bool> used(static_cast<std::size_t>(nkw), false);
    Py_ssize_t left = nkw;
    Py_ssize_t missing = -1;  // the first parameter given neither way
    for (auto i = static_cast<std::size_t>(nargs); i < n; ++i) {
        PyObject* value = nullptr;
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (!used[static_cast<std::size_t>(k)] && same_name(PyTuple_GET_ITEM(kwnames, k), names[i])) {
                used[static_cast<std::size_t>(k)] = true;
                value = args[nargs + k];
                --left;
                break;
            }
        }
        if (value == nullptr && missing < 0) missing = static_cast<Py_ssize_t>(i);
        out[i] = value;
    }
    if (left == 0) {
        if (missing >= 0) wrong_count(function, n, missing);
        return;
    }

    // A keyword left over names a parameter already given by position, or none.
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        if (used[static_cast<std::size_t>(k)]) continue;
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(keyword))
            raise_format(PyExc_TypeError, "%.200s() keywords must be strings", function);
        for (std::size_t i = 0; i < static_cast<std::size_t>(nargs); ++i) {
            if (same_name(keyword, names[i]))
                raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             function, keyword);
        }
        raise_format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%U'", function,
                     keyword);
    }
}

}  // namespace detail

long long int_argument(const char* name, PyObject* value, long long least, long long most) {
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (n == -1 && PyErr_Occurred()) throw_error();
        if (overflow == 0 && n >= least && n <= most) return n;
    }
    raise_format(PyExc_ValueError, "%s must be an int from %lld to %lld, not %R", name, least, most, value);
}

}  // namespace qv

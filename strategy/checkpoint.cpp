#include "strategy/checkpoint.hpp"

#include "common/call.hpp"

#include <chrono>

namespace qv {

namespace {

// When native work last let other host threads have the lock. Process-wide:
// turns are owed to the waiting threads, whichever call is running.
std::chrono::steady_clock::time_point next_turn{};

// The host's switch interval (sys.getswitchinterval()), read at each turn so
// that a host that changes it is followed.
std::chrono::nanoseconds switch_interval() {
    static const Name getswitchinterval{"getswitchinterval"};
    Ref sys = import("sys");
    Ref seconds = call_method(sys.get(), getswitchinterval);
    const double s = PyFloat_AsDouble(seconds.get());
    if (s == -1.0 && PyErr_Occurred()) throw_error();
    const double bounded = s > 0.0 && s < 1.0 ? s : 0.005;
    return std::chrono::nanoseconds(static_cast<long long>(bounded * 1e9));
}

}  // namespace

// A waiter asks the holder to hand over only after a whole interval without
// the lock changing hands, and every release restarts that wait: released
// sooner, the lock comes straight back to this thread and the waiter never
// gets in. After two intervals it has asked, and the release then waits
// until it really took the lock.
void give_turn_when_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_turn) return;
    PyThreadState* thread = PyEval_SaveThread();
    PyEval_RestoreThread(thread);
    next_turn = std::chrono::steady_clock::now() + 2 * switch_interval();
}

}  // namespace qv

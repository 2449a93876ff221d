#include "odds/work.hpp"

#include "common/error.hpp"

#include <utility>

namespace qv::odds {

const char* name_of(Stage stage) noexcept {
    switch (stage) {
        case Stage::build: return "build";
        case Stage::reduce: return "reduce";
        case Stage::fill: return "fill";
        case Stage::factor: return "factor";
        case Stage::solve: return "solve";
        case Stage::free: return "free";
    }
    return "?";
}

Work::Work(Watch* watch) : watch_(watch) {}

Work::~Work() noexcept(false) {
    if (released_ != nullptr) PyEval_RestoreThread(std::exchange(released_, nullptr));
}

bool Work::enter(Stage stage) {
    stage_ = stage;
    if (stopped_) return false;
    if (released_ == nullptr) {
        // With the lock, as the call entered: a look, then the lock let go.
        look();
        every_poll_ = !stopped_ && watch_ != nullptr && watch_->every_poll(stage_);
        if (!stopped_) {
            released_ = PyEval_SaveThread();
            due_ = std::chrono::steady_clock::now() + checkpoint_interval;
        }
        return !stopped_;
    }
    checkpoint();
    return !stopped_;
}

void Work::look() {
    if (watch_ != nullptr) {
        watch_->checkpoint(stage_);
        if (PyErr_Occurred()) {
            stopped_ = true;
            return;
        }
    }
    if (PyErr_CheckSignals() < 0) stopped_ = true;
    stop_on_async_exception();
}

// The host's asynchronous exception for this thread stops the work as a
// raising signal handler does.
void Work::stop_on_async_exception() {
    if (stopped_ || !async_exception_pending()) return;
    try {
        raise_async_exception();
    } catch (const PyErrOccurred&) {
        stopped_ = true;
    }
}

// The lock back for a look, then let go again, whatever the look throws. The
// state is taken out of `released_` before the lock is asked for: a thread
// ended there (the interpreter exiting) must not ask again on its way out.
bool Work::checkpoint() {
    PyEval_RestoreThread(std::exchange(released_, nullptr));
    // The lock goes again on an error; not on a forced unwind (the thread
    // is being ended and its state is gone), which no handler here names.
    try {
        look();
        if (watch_ != nullptr && !stopped_) every_poll_ = watch_->every_poll(stage_);
    } catch (const PyErrOccurred&) {
        released_ = PyEval_SaveThread();
        throw;
    } catch (const std::exception&) {
        released_ = PyEval_SaveThread();
        throw;
    }
    released_ = PyEval_SaveThread();
    due_ = std::chrono::steady_clock::now() + checkpoint_interval;
    return !stopped_;
}

}  // namespace qv::odds

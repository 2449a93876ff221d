// The long native work of one call of quorvex_odds, stage by stage, stopped
// by Ctrl+C.
//
// Every stage, the chain's build included (the rule's amounts and rounding
// are native), touches native memory only and runs without the interpreter
// lock, so the host's other threads run meanwhile: a poll is a checkpoint
// once `checkpoint_interval` has passed since the last one, judged by the
// clock, and at every stage's start: it takes the lock back, runs the host's
// pending signal handlers and lets go again. A handler that raises (Ctrl+C's KeyboardInterrupt) stops
// the work: every poll after it is false, the loops return, the storage is
// freed on the way out, and the error stays set for the caller.
#pragma once

#include "common/error.hpp"

#include <chrono>
#include <cstdint>

namespace qv::odds {

enum class Stage : std::uint8_t {
    build,   // the chain, state by state
    reduce,  // the runs of doubled bets folded into their roots
    fill,    // the roots' system laid out for its factor
    factor,  // the LU factor, row by row, with the forward substitution
    solve,   // the back substitution, then the chances of the ends
    free,    // the chain's and the solve's storage given back
};

inline constexpr int stage_count = 6;

// The stage's name as the tests and the benchmark see it ("build", ...).
const char* name_of(Stage stage) noexcept;

// What a test or a benchmark sees of the work; a call of the module has none.
class Watch {
public:
    // At each checkpoint, with the lock held. A Python error set here stops
    // the work as a raising signal handler does; a C++ exception thrown here
    // (std::bad_alloc, say) leaves the poll as if the stage had thrown it.
    virtual void checkpoint(Stage stage) = 0;
    // Whether every poll of `stage` is a checkpoint, whatever the clock says.
    virtual bool every_poll(Stage stage) = 0;

protected:
    ~Watch() = default;
};

class Work {
public:
    // Lets the signals run at least this often in a stage without the lock.
    static constexpr std::chrono::milliseconds checkpoint_interval{20};

    // Called with the lock held; the work starts in the build stage.
    explicit Work(Watch* watch = nullptr);
    ~Work() noexcept(false);  // the lock held again (which may end the thread at exit)
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    // A stage begins, with a checkpoint at once; the first lets the lock go
    // for the rest of the work. False when the work has stopped.
    bool enter(Stage stage);

    // Polled by every loop of a stage, often (at least every millisecond of
    // work), after the first enter(): the lock is let go then, or the work
    // stopped. False once the work has stopped.
    bool poll() {
        if (stopped_) return false;
        if (!every_poll_ && std::chrono::steady_clock::now() < due_) return true;
        return checkpoint();
    }

    // Runs `f`, one short stretch of native work (a large table freed, say),
    // without the lock also where the stage holds it.
    template <class F>
    void without_lock(F&& f) {
        if (released_ != nullptr) {
            f();
            return;
        }
        PyThreadState* thread = PyEval_SaveThread();
        try {  // a forced unwind passes untouched: no state to take the lock back with
            f();
        } catch (const PyErrOccurred&) {
            PyEval_RestoreThread(thread);
            throw;
        } catch (const std::exception&) {
            PyEval_RestoreThread(thread);
            throw;
        }
        PyEval_RestoreThread(thread);
    }

    bool stopped() const noexcept { return stopped_; }
    Stage stage() const noexcept { return stage_; }

private:
    bool checkpoint();
    void look();  // the watch and the signals, with the lock
    void stop_on_async_exception();

    Watch* watch_;
    Stage stage_ = Stage::build;
    bool every_poll_ = false;
    bool stopped_ = false;
    PyThreadState* released_ = nullptr;  // while the lock is let go
    std::chrono::steady_clock::time_point due_{};
};

}  // namespace qv::odds

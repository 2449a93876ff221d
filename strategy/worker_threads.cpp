/*
 * Wraps the platform's lock, condition variable and thread behind one interface, with a Win32
 * branch and a standard C++ branch. A waiter holds the Lock when it calls Signal's wait, which
 * gives the lock up while sleeping and holds it again on return. A Thread starts its body on
 * construction, so the owner asks started() afterwards, and the destructor joins.
 */
#include "strategy/worker_threads.hpp"

#include <exception>

#ifdef _WIN32
#include "common/windows_api.hpp"
#endif

namespace qv::threads {

#ifdef _WIN32

namespace {
// The system's lock and condition are one pointer wide, initialised to null.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));
PSRWLOCK srw(void*& p) noexcept { return reinterpret_cast<PSRWLOCK>(&p); }
PCONDITION_VARIABLE condition(void*& p) noexcept { return reinterpret_cast<PCONDITION_VARIABLE>(&p); }
}  // namespace

Lock::Lock() noexcept { InitializeSRWLock(srw(lock_)); }
void Lock::lock() noexcept { AcquireSRWLockExclusive(srw(lock_)); }
void Lock::unlock() noexcept { ReleaseSRWLockExclusive(srw(lock_)); }

Signal::Signal() noexcept { InitializeConditionVariable(condition(cv_)); }
// Returns nothing on wake-up, timeout or spurious wake-up alike, so the caller must test its own
// condition again under the lock.
void Signal::wait(Lock& l, std::chrono::microseconds most) noexcept {
    // Whole milliseconds, rounded down but at least 1: 2500 us gives 2, and 300 us gives 1 rather
    // than a zero timeout that would not sleep.
    const auto ms = static_cast<DWORD>(most.count() / 1000 > 0 ? most.count() / 1000 : 1);
    SleepConditionVariableSRW(condition(cv_), srw(l.lock_), ms, 0);
}
void Signal::wake_one() noexcept { WakeConditionVariable(condition(cv_)); }
void Signal::wake_all() noexcept { WakeAllConditionVariable(condition(cv_)); }

struct ThreadStart {
    static DWORD WINAPI run(LPVOID self) noexcept {
        static_cast<Thread*>(self)->body_();
        return 0;
    }
};

Thread::Thread(std::function<void()> body) noexcept : body_(std::move(body)) {
    // The new thread gets this object's address, so the object must stay in place until join()
    // returns.
    handle_ = CreateThread(nullptr, 0, &ThreadStart::run, this, 0, nullptr);
}
bool Thread::started() const noexcept { return handle_ != nullptr; }
void Thread::join() noexcept {
    // Null means never started or already joined, which makes a repeated join harmless.
    if (handle_ == nullptr) return;
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

int hardware_cores() noexcept {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

#else

Lock::Lock() noexcept = default;
void Lock::lock() noexcept { lock_.lock(); }
void Lock::unlock() noexcept { lock_.unlock(); }

Signal::Signal() noexcept = default;
void Signal::wait(Lock& l, std::chrono::microseconds most) noexcept { cv_.wait_for(l.lock_, most); }
void Signal::wake_one() noexcept { cv_.notify_one(); }
void Signal::wake_all() noexcept { cv_.notify_all(); }

Thread::Thread(std::function<void()> body) noexcept : body_(std::move(body)) {
    // A thread the system refuses (out of resources) is reported by
    // started(); the work then goes on the threads that did start.
    try {
        thread_ = std::thread([this] { body_(); });
    } catch (const std::exception&) {
    }
}
bool Thread::started() const noexcept { return thread_.joinable(); }
void Thread::join() noexcept {
    if (thread_.joinable()) thread_.join();
}

int hardware_cores() noexcept {
    const unsigned n = std::thread::hardware_concurrency();
    // The standard allows 0 for an unknown count; callers get at least 1.
    return n > 0 ? static_cast<int>(n) : 1;
}

#endif

// Joining here keeps body_ alive until the thread has finished running it.
Thread::~Thread() { join(); }

}  // namespace qv::threads

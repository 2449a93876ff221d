// Native worker threads, a lock and a wake-up signal, for work that runs no
// host code. The standard library's threads where it has them; on Windows
// the system's own (a MinGW-w64 toolchain with the win32 thread model has no
// std::thread).
#pragma once

#include <chrono>
#include <functional>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace qv::threads {

class Lock {
public:
    Lock() noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() noexcept;
    void unlock() noexcept;

private:
    friend class Signal;
#ifdef _WIN32
    void* lock_ = nullptr;  // an SRWLOCK, one pointer wide; the system's header stays in the .cpp
#else
    std::mutex lock_;
#endif
};

// Holds a Lock for a scope.
class Held {
public:
    explicit Held(Lock& l) noexcept : l_(l) { l_.lock(); }
    ~Held() { l_.unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Lock& l_;
};

// Wakes threads that wait on it, each holding the same Lock.
class Signal {
public:
    Signal() noexcept;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    // Waits, the lock held on entry and on return, until woken or for about
    // `most`; may also return spuriously, so callers test their condition.
    void wait(Lock& l, std::chrono::microseconds most) noexcept;
    void wake_one() noexcept;
    void wake_all() noexcept;

private:
#ifdef _WIN32
    void* cv_ = nullptr;  // a CONDITION_VARIABLE, one pointer wide
#else
    std::condition_variable_any cv_;
#endif
};

// One thread running `body`; join() waits for its end. `body` must not
// throw. A thread that could not be started says so by started().
class Thread {
public:
    explicit Thread(std::function<void()> body) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();  // joins
    bool started() const noexcept;
    void join() noexcept;

private:
    std::function<void()> body_;
#ifdef _WIN32
    void* handle_ = nullptr;  // the thread's HANDLE
    friend struct ThreadStart;
#else
    std::thread thread_;
#endif
};

// The processor cores the system reports (at least 1).
int hardware_cores() noexcept;

}  // namespace qv::threads

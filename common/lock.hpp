// The interpreter lock let go for a stretch of native work, so that other
// host threads run meanwhile. The work must touch no host object: what it
// reads or writes is native memory, or a buffer the caller keeps exported
// (an export pins a bytearray's storage against resizing) until the lock is
// back.
#pragma once

#include "ref.hpp"

namespace qv {

class LockReleased {
public:
    LockReleased() noexcept : thread_(PyEval_SaveThread()) {}
    // May end the thread, when the interpreter exits meanwhile: not noexcept.
    ~LockReleased() noexcept(false) { PyEval_RestoreThread(thread_); }
    LockReleased(const LockReleased&) = delete;
    LockReleased& operator=(const LockReleased&) = delete;

private:
    PyThreadState* thread_;
};

}  // namespace qv

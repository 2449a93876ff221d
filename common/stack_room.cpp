// How much of the calling thread's stack is left, where the interpreter
// does not guard it (error.hpp, stack_nearly_full).
#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602  // GetCurrentThreadStackLimits: Windows 8, as CPython 3.12 needs
#endif
#include "windows_api.hpp"

#include "error.hpp"

#include <algorithm>
#include <cstdint>

namespace qv {

// A nested call back into a module takes about 1.5 KB of stack, and what the
// host runs between two of them more; a quarter of a small thread's stack,
// or 256 KB of python.exe's 2 MB, is left for that and for the error's way out.
bool stack_nearly_full() noexcept {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    const char here = 0;
    const auto at = reinterpret_cast<std::uintptr_t>(&here);
    const std::uintptr_t room = std::min<std::uintptr_t>(256 * 1024, (high - low) / 4);
    return at < low + room;
}

}  // namespace qv
#endif

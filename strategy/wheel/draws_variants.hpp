// The instruction-set variants of the block operations (draws.hpp), built
// from the one kernel in draws_targets.cpp, and the processor check that
// draws_choice.cpp picks among them with.
#pragma once

#include "strategy/wheel/draws.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#define QUORVEX_X86_64 1
#endif

namespace qv::wheel {

extern const DrawsVariant scalar_draws;
#ifdef QUORVEX_X86_64
extern const DrawsVariant sse2_draws;
extern const DrawsVariant avx2_draws;
extern const DrawsVariant avx512_draws;

// What the processor and the operating system let run.
bool cpu_has_avx2() noexcept;
bool cpu_has_avx512() noexcept;
#endif

}  // namespace qv::wheel

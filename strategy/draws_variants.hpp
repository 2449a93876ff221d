// The instruction-set variants of the block operations (draws.hpp), each in
// a file of its own (draws_scalar.cpp, draws_sse2.cpp, ...), and the
// processor check that draws_choice.cpp picks among them with. Inside
// the variant files only intrinsics and the functions' target attributes
// carry the instruction set: no file is built with flags of its own, so the
// module stays one build for every x86-64 machine.
#pragma once

#include "strategy/draws.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#define QUORVEX_X86_64 1
#endif

// GCC and Clang need the instruction set named on the function that uses
// its intrinsics; MSVC takes the intrinsics as they are.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEX_TARGET(isa) __attribute__((target(isa)))
#else
#define QUORVEX_TARGET(isa)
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

// The block operations built once per instruction set: each set's lane
// trait, then the one kernel (draws_kernel.hpp) included in that set's
// namespace. Only the target regions carry the instruction set (no file is
// built with flags of its own), so the module stays one build for every
// x86-64 machine; draws_choice.cpp picks the widest one the processor runs.
#include "strategy/wheel/draws_variants.hpp"

#include <array>
#include <bit>
#include <cstdint>

#ifdef QUORVEX_X86_64
// GCC 12 warns inside its own AVX-512 header, whose shifts start from a
// deliberately undefined register; the warning says nothing of this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#endif

// GCC and Clang compile the functions of a region for the named instruction
// set; MSVC takes the intrinsics as they are.
#define QUORVEX_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QUORVEX_TARGET_BEGIN(isa) \
    QUORVEX_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QUORVEX_TARGET_END QUORVEX_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define QUORVEX_TARGET_BEGIN(isa) QUORVEX_PRAGMA(GCC push_options) QUORVEX_PRAGMA(GCC target(isa))
#define QUORVEX_TARGET_END QUORVEX_PRAGMA(GCC pop_options)
#else
#define QUORVEX_TARGET_BEGIN(isa)
#define QUORVEX_TARGET_END
#endif

namespace qv::wheel {

// ---------------------------------------------------------------------------
// One word a lane, plain code: every processor.

namespace scalar {
struct V {
    using reg = std::uint32_t;
    using mask = bool;
    static constexpr int lanes = 1;
    static reg load(const std::uint32_t* p) noexcept { return *p; }
    static void store(std::uint32_t* p, reg v) noexcept { *p = v; }
    static reg set(std::uint32_t x) noexcept { return x; }
    static reg counting() noexcept { return 1; }
    static reg add(reg a, reg b) noexcept { return a + b; }
    static reg sub(reg a, reg b) noexcept { return a - b; }
    static reg bit_and(reg a, reg b) noexcept { return a & b; }
    static reg bit_or(reg a, reg b) noexcept { return a | b; }
    static reg bit_xor(reg a, reg b) noexcept { return a ^ b; }
    template <int n> static reg shift_left(reg a) noexcept { return a << n; }
    template <int n> static reg shift_right(reg a) noexcept { return a >> n; }
    static reg odd(reg y) noexcept { return 0u - (y & 1u); }
    static mask below(reg a, reg b) noexcept { return a < b; }
    static mask equal(reg a, reg b) noexcept { return a == b; }
    static mask both(mask m, mask k) noexcept { return m && k; }
    static reg pick(mask m, reg yes, reg no) noexcept { return m ? yes : no; }
    static int store_kept(Entry* out, reg entries, mask m) noexcept {
        *out = entries;
        return m;
    }
};
#include "strategy/wheel/draws_kernel.hpp"
}  // namespace scalar

const DrawsVariant scalar_draws{"scalar", scalar::twist, scalar::filter<>, scalar::runs, false};

#ifdef QUORVEX_X86_64

// The lane operations every x86 set spells alike: _mm, _mm256 or _mm512
// (`prefix`) with si128, si256 or si512 (`whole`) for the whole register.
#define QUORVEX_COMMON_LANE_OPS(prefix, whole)                                              \
    static reg load(const std::uint32_t* p) noexcept {                                      \
        return prefix##_loadu_##whole(reinterpret_cast<const reg*>(p));                     \
    }                                                                                       \
    static void store(std::uint32_t* p, reg v) noexcept {                                   \
        prefix##_storeu_##whole(reinterpret_cast<reg*>(p), v);                              \
    }                                                                                       \
    static reg set(std::uint32_t x) noexcept { return prefix##_set1_epi32(static_cast<int>(x)); } \
    static reg add(reg a, reg b) noexcept { return prefix##_add_epi32(a, b); }              \
    static reg sub(reg a, reg b) noexcept { return prefix##_sub_epi32(a, b); }              \
    static reg bit_and(reg a, reg b) noexcept { return prefix##_and_##whole(a, b); }        \
    static reg bit_or(reg a, reg b) noexcept { return prefix##_or_##whole(a, b); }          \
    static reg bit_xor(reg a, reg b) noexcept { return prefix##_xor_##whole(a, b); }        \
    template <int n> static reg shift_left(reg a) noexcept { return prefix##_slli_epi32(a, n); } \
    template <int n> static reg shift_right(reg a) noexcept { return prefix##_srli_epi32(a, n); } \
    static reg odd(reg y) noexcept { return prefix##_srai_epi32(prefix##_slli_epi32(y, 31), 31); }

// ---------------------------------------------------------------------------
// SSE2, which every x86-64 processor has: four lanes. Comparisons give all
// ones where they hold; the kept lanes are stored where a table puts them.

namespace sse2 {

// For each 4-bit mask, where each lane goes: the number of kept lanes
// before it. A lane that is not kept lands where the next kept one lands
// after it, or past the end, so the stores need no branch.
struct Slots {
    std::uint8_t at[16][4];
    std::uint8_t count[16];
};
constexpr Slots make_slots() noexcept {
    Slots t{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        std::uint8_t kept = 0;
        for (unsigned j = 0; j < 4; ++j) {
            t.at[mask][j] = kept;
            kept = static_cast<std::uint8_t>(kept + ((mask >> j) & 1u));
        }
        t.count[mask] = kept;
    }
    return t;
}
inline constexpr Slots slots = make_slots();

struct V {
    using reg = __m128i;
    using mask = __m128i;
    static constexpr int lanes = 4;
    QUORVEX_COMMON_LANE_OPS(_mm, si128)
    static reg counting() noexcept { return _mm_setr_epi32(1, 2, 3, 4); }
    static mask below(reg a, reg b) noexcept { return _mm_cmplt_epi32(a, b); }
    static mask equal(reg a, reg b) noexcept { return _mm_cmpeq_epi32(a, b); }
    static mask both(mask m, mask k) noexcept { return _mm_and_si128(m, k); }
    static reg pick(mask m, reg yes, reg no) noexcept {
        return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
    }
    static int store_kept(Entry* out, reg entries, mask m) noexcept {
        alignas(16) std::uint32_t lane[4];
        _mm_store_si128(reinterpret_cast<reg*>(lane), entries);
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(m));
        const std::uint8_t* at = slots.at[bits];
        out[at[0]] = lane[0];
        out[at[1]] = lane[1];
        out[at[2]] = lane[2];
        out[at[3]] = lane[3];
        return slots.count[bits];
    }
};
#include "strategy/wheel/draws_kernel.hpp"
}  // namespace sse2

const DrawsVariant sse2_draws{"sse2", sse2::twist, sse2::filter<>, sse2::runs, false};

// ---------------------------------------------------------------------------
// AVX2: eight lanes, the kept ones moved together by a permutation looked
// up by the mask.

QUORVEX_TARGET_BEGIN("avx2")
namespace avx2 {

// For each 8-bit mask, the lanes it keeps, in order, one byte each.
constexpr std::array<std::uint64_t, 256> make_packing() noexcept {
    std::array<std::uint64_t, 256> t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t lanes = 0;
        int k = 0;
        for (unsigned j = 0; j < 8; ++j)
            if (mask & (1u << j)) lanes |= std::uint64_t{j} << (8 * k++);
        t[mask] = lanes;
    }
    return t;
}
inline constexpr std::array<std::uint64_t, 256> packing = make_packing();

struct V {
    using reg = __m256i;
    using mask = __m256i;
    static constexpr int lanes = 8;
    QUORVEX_COMMON_LANE_OPS(_mm256, si256)
    static reg counting() noexcept { return _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8); }
    static mask below(reg a, reg b) noexcept { return _mm256_cmpgt_epi32(b, a); }
    static mask equal(reg a, reg b) noexcept { return _mm256_cmpeq_epi32(a, b); }
    static mask both(mask m, mask k) noexcept { return _mm256_and_si256(m, k); }
    static reg pick(mask m, reg yes, reg no) noexcept { return _mm256_blendv_epi8(no, yes, m); }
    static int store_kept(Entry* out, reg entries, mask m) noexcept {
        const auto bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
        const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&packing[bits]));
        store(out, _mm256_permutevar8x32_epi32(entries, _mm256_cvtepu8_epi32(order)));
        return std::popcount(bits);
    }
};
#include "strategy/wheel/draws_kernel.hpp"
}  // namespace avx2
QUORVEX_TARGET_END

const DrawsVariant avx2_draws{"avx2", avx2::twist, avx2::filter<>, avx2::runs, true};

// ---------------------------------------------------------------------------
// AVX-512 (its foundation set): sixteen lanes, comparisons into mask
// registers, the kept lanes moved together by the compress instruction and
// stored whole (the compressing store is slow on some processors).

QUORVEX_TARGET_BEGIN("avx512f")
namespace avx512 {
struct V {
    using reg = __m512i;
    using mask = __mmask16;
    static constexpr int lanes = 16;
    static mask first(int n) noexcept { return static_cast<mask>((1u << n) - 1); }
    static reg load_part(const std::uint32_t* p, mask m) noexcept { return _mm512_maskz_loadu_epi32(m, p); }
    static mask both(mask m, mask k) noexcept { return static_cast<mask>(m & k); }
    QUORVEX_COMMON_LANE_OPS(_mm512, si512)
    static reg counting() noexcept {
        return _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    }
    static mask below(reg a, reg b) noexcept { return _mm512_cmplt_epu32_mask(a, b); }
    static mask equal(reg a, reg b) noexcept { return _mm512_cmpeq_epu32_mask(a, b); }
    static reg pick(mask m, reg yes, reg no) noexcept { return _mm512_mask_mov_epi32(no, m, yes); }
    static int store_kept(Entry* out, reg entries, mask m) noexcept {
        store(out, _mm512_maskz_compress_epi32(m, entries));
        return std::popcount(static_cast<unsigned>(m));
    }
};
#include "strategy/wheel/draws_kernel.hpp"
}  // namespace avx512
QUORVEX_TARGET_END

const DrawsVariant avx512_draws{"avx512", avx512::twist, avx512::filter<>, avx512::runs, true};

#undef QUORVEX_COMMON_LANE_OPS

#endif  // QUORVEX_X86_64

}  // namespace qv::wheel

// The block operations with SSE2, which every x86-64 processor has: four
// words a step.
#include "strategy/draws_variants.hpp"

#ifdef QUORVEX_X86_64

#include <emmintrin.h>

namespace qv::wheel {

namespace {

__m128i temper4(__m128i y) noexcept {
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xefc60000u))));
    return _mm_xor_si128(y, _mm_srli_epi32(y, 18));
}

__m128i twist4(__m128i hi, __m128i lo, __m128i far) noexcept {
    const __m128i y = _mm_or_si128(_mm_and_si128(hi, _mm_set1_epi32(static_cast<int>(0x80000000u))),
                                   _mm_and_si128(lo, _mm_set1_epi32(0x7fffffff)));
    const __m128i odd = _mm_srai_epi32(_mm_slli_epi32(y, 31), 31);
    const __m128i mag = _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(0x9908b0dfu)));
    return _mm_xor_si128(_mm_xor_si128(far, _mm_srli_epi32(y, 1)), mag);
}

__m128i load(const std::uint32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(std::uint32_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void twist_sse2(std::uint32_t* mt) noexcept {
    // Word k needs k + 1 (not yet new) and k + 397 (not yet new below 227,
    // already new from there on, 227 words back): four at a time either way.
    constexpr int n = block_words, m = 397, w = 4;
    int k = 0;
    for (; k + w <= n - m; k += w) store(mt + k, twist4(load(mt + k), load(mt + k + 1), load(mt + k + m)));
    for (; k < n - m; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m]);
    for (; k + w <= n - 1; k += w) store(mt + k, twist4(load(mt + k), load(mt + k + 1), load(mt + k + m - n)));
    for (; k < n - 1; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m - n]);
    mt[n - 1] = twist_word(mt[n - 1], mt[0], mt[m - 1]);
}

// The hit of each top (rule::Hit for the "high" groups): 2 (half) from 19,
// 1 (six-line) below 19, 3 (miss) below 13, 0 (zero) at 0, with the top bit
// set for a miss; the comparisons give -1 where they hold.
__m128i hits4(__m128i top) noexcept {
    const __m128i below19 = _mm_cmplt_epi32(top, _mm_set1_epi32(19));
    const __m128i below13 = _mm_cmplt_epi32(top, _mm_set1_epi32(13));
    const __m128i zero = _mm_cmpeq_epi32(top, _mm_setzero_si128());
    __m128i hit = _mm_add_epi32(_mm_set1_epi32(2), below19);
    hit = _mm_sub_epi32(hit, _mm_add_epi32(below13, below13));
    hit = _mm_add_epi32(hit, _mm_add_epi32(zero, _mm_add_epi32(zero, zero)));
    const __m128i missed = _mm_andnot_si128(zero, below13);
    return _mm_or_si128(hit, _mm_slli_epi32(missed, 31));
}

// For each 4-bit mask, where each lane goes: the number of kept lanes
// before it. A lane that is not kept lands where the next kept one lands
// after it, or past the end, so the stores need no branch and no running
// count.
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
constexpr Slots slots = make_slots();

int filter_sse2(const std::uint32_t* mt, int from, int to, Entry* out) noexcept {
    int k = 0, i = from;
    const __m128i after = _mm_setr_epi32(1, 2, 3, 4);
    alignas(16) std::uint32_t lanes[4];
    for (; i + 4 <= to; i += 4) {
        const __m128i top = _mm_srli_epi32(temper4(load(mt + i)), 26);
        const __m128i keep = _mm_cmplt_epi32(top, _mm_set1_epi32(37));
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(i), after);
        const __m128i entry = _mm_or_si128(_mm_slli_epi32(index, 16),
                                           _mm_or_si128(_mm_slli_epi32(top, 8), hits4(top)));
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), entry);
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(keep));
        const std::uint8_t* at = slots.at[mask];
        out[k + at[0]] = lanes[0];
        out[k + at[1]] = lanes[1];
        out[k + at[2]] = lanes[2];
        out[k + at[3]] = lanes[3];
        k += slots.count[mask];
    }
    return k + scalar_draws.filter(mt, i, to, out + k);
}

}  // namespace

const DrawsVariant sse2_draws{"sse2", twist_sse2, filter_sse2};

}  // namespace qv::wheel

#endif

// The block operations with AVX-512 (its foundation set): sixteen words a
// step, the kept entries moved together by the compress instruction.
#include "strategy/draws_variants.hpp"

#ifdef QUORVEX_X86_64

// GCC 12 warns inside its own AVX-512 header, whose shifts start from a
// deliberately undefined register; the warning says nothing of this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <bit>

namespace qv::wheel {

namespace {

#define TARGET QUORVEX_TARGET("avx512f")

TARGET __m512i temper16(__m512i y) noexcept {
    y = _mm512_xor_si512(y, _mm512_srli_epi32(y, 11));
    y = _mm512_xor_si512(y, _mm512_and_si512(_mm512_slli_epi32(y, 7), _mm512_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm512_xor_si512(y, _mm512_and_si512(_mm512_slli_epi32(y, 15), _mm512_set1_epi32(static_cast<int>(0xefc60000u))));
    return _mm512_xor_si512(y, _mm512_srli_epi32(y, 18));
}

TARGET __m512i twist16(__m512i hi, __m512i lo, __m512i far) noexcept {
    const __m512i y = _mm512_or_si512(_mm512_and_si512(hi, _mm512_set1_epi32(static_cast<int>(0x80000000u))),
                                      _mm512_and_si512(lo, _mm512_set1_epi32(0x7fffffff)));
    const __m512i odd = _mm512_srai_epi32(_mm512_slli_epi32(y, 31), 31);
    const __m512i mag = _mm512_and_si512(odd, _mm512_set1_epi32(static_cast<int>(0x9908b0dfu)));
    return _mm512_xor_si512(_mm512_xor_si512(far, _mm512_srli_epi32(y, 1)), mag);
}

TARGET __m512i load(const std::uint32_t* p) noexcept { return _mm512_loadu_si512(p); }
TARGET void store(std::uint32_t* p, __m512i v) noexcept { _mm512_storeu_si512(p, v); }

TARGET void twist_avx512(std::uint32_t* mt) noexcept {
    // As in the SSE2 variant, sixteen words at a time (227 words apart).
    constexpr int n = block_words, m = 397, w = 16;
    int k = 0;
    for (; k + w <= n - m; k += w) store(mt + k, twist16(load(mt + k), load(mt + k + 1), load(mt + k + m)));
    for (; k < n - m; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m]);
    for (; k + w <= n - 1; k += w) store(mt + k, twist16(load(mt + k), load(mt + k + 1), load(mt + k + m - n)));
    for (; k < n - 1; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m - n]);
    mt[n - 1] = twist_word(mt[n - 1], mt[0], mt[m - 1]);
}

// The hit of each top, by masks: half, six-line below 19, miss (with the
// top bit set) below 13, zero at 0 (rule::Hit for the "high" groups).
TARGET __m512i hits16(__m512i top) noexcept {
    constexpr auto miss = static_cast<int>(0x80000000u | static_cast<unsigned>(rule::Hit::miss));
    __m512i hit = _mm512_set1_epi32(static_cast<int>(rule::Hit::half));
    hit = _mm512_mask_mov_epi32(hit, _mm512_cmplt_epu32_mask(top, _mm512_set1_epi32(19)),
                                _mm512_set1_epi32(static_cast<int>(rule::Hit::six_line)));
    hit = _mm512_mask_mov_epi32(hit, _mm512_cmplt_epu32_mask(top, _mm512_set1_epi32(13)), _mm512_set1_epi32(miss));
    return _mm512_mask_mov_epi32(hit, _mm512_cmpeq_epu32_mask(top, _mm512_setzero_si512()),
                                 _mm512_set1_epi32(static_cast<int>(rule::Hit::zero)));
}

// The entries of the 16 words at i (those below `words` only), packed, and
// how many they are.
struct Packed {
    __m512i entries;
    int count;
};

TARGET Packed pack16(const std::uint32_t* mt, int i, __mmask16 words) noexcept {
    const __m512i after = _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const __m512i top = _mm512_srli_epi32(temper16(_mm512_maskz_loadu_epi32(words, mt + i)), 26);
    const __mmask16 keep = _mm512_mask_cmplt_epu32_mask(words, top, _mm512_set1_epi32(37));
    const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(i), after);
    const __m512i entry = _mm512_or_si512(_mm512_slli_epi32(index, 16),
                                          _mm512_or_si512(_mm512_slli_epi32(top, 8), hits16(top)));
    return {_mm512_maskz_compress_epi32(keep, entry), std::popcount(static_cast<unsigned>(keep))};
}

TARGET int filter_avx512(const std::uint32_t* mt, int from, int to, Entry* out) noexcept {
    // Two steps at a time, so the packing of one overlaps the other's. A
    // full store of the packed entries (the compressing store is slow on
    // some processors); the room behind takes the spill.
    int k = 0, i = from;
    for (; i + 32 <= to; i += 32) {
        const Packed a = pack16(mt, i, 0xffff), b = pack16(mt, i + 16, 0xffff);
        store(out + k, a.entries);
        store(out + k + a.count, b.entries);
        k += a.count + b.count;
    }
    for (; i < to; i += 16) {
        // The last step reads only the words left.
        const __mmask16 words = to - i >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << (to - i)) - 1);
        const Packed a = pack16(mt, i, words);
        store(out + k, a.entries);
        k += a.count;
    }
    return k;
}

#undef TARGET

}  // namespace

const DrawsVariant avx512_draws{"avx512", twist_avx512, filter_avx512};

}  // namespace qv::wheel

#endif

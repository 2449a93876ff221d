// The block operations with AVX2: eight words a step, the kept entries
// moved together by a permutation looked up by the step's mask.
#include "strategy/draws_variants.hpp"

#ifdef QUORVEX_X86_64

#include <immintrin.h>

#include <array>
#include <bit>

namespace qv::wheel {

namespace {

#define TARGET QUORVEX_TARGET("avx2")

TARGET __m256i temper8(__m256i y) noexcept {
    // Each step works on the result of the one before, so their order is fixed. Only the copy in
    // the register is tempered: the block keeps its raw words, which the next twist needs.
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), _mm256_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), _mm256_set1_epi32(static_cast<int>(0xefc60000u))));
    return _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
}

TARGET __m256i twist8(__m256i hi, __m256i lo, __m256i far) noexcept {
    const __m256i y = _mm256_or_si256(_mm256_and_si256(hi, _mm256_set1_epi32(static_cast<int>(0x80000000u))),
                                      _mm256_and_si256(lo, _mm256_set1_epi32(0x7fffffff)));
    // Moves the lowest bit to the sign and spreads it over the lane: y = 5 gives all ones, y = 4
    // gives zero. The constant is thus mixed in for odd y only, without a branch.
    const __m256i odd = _mm256_srai_epi32(_mm256_slli_epi32(y, 31), 31);
    const __m256i mag = _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(0x9908b0dfu)));
    return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)), mag);
}

TARGET __m256i load(const std::uint32_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TARGET void store(std::uint32_t* p, __m256i v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

TARGET void twist_avx2(std::uint32_t* mt) noexcept {
    // As in the SSE2 variant, eight words at a time (227 words apart).
    constexpr int n = block_words, m = 397, w = 8;
    int k = 0;
    // The load at k + 1 reads up to word k + 8, which must still be old; it is, as the store
    // covers only k to k + 7. With 227 words here, the steps end at 224 and the scalar loop does
    // the last three.
    for (; k + w <= n - m; k += w) store(mt + k, twist8(load(mt + k), load(mt + k + 1), load(mt + k + m)));
    for (; k < n - m; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m]);
    for (; k + w <= n - 1; k += w) store(mt + k, twist8(load(mt + k), load(mt + k + 1), load(mt + k + m - n)));
    for (; k < n - 1; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m - n]);
    mt[n - 1] = twist_word(mt[n - 1], mt[0], mt[m - 1]);
}

// For each 8-bit mask, the lanes it keeps, in order, one byte each.
constexpr std::array<std::uint64_t, 256> make_packing() noexcept {
    std::array<std::uint64_t, 256> t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t lanes = 0;
        int k = 0;
        // Mask 0b00100101 keeps lanes 0, 2 and 5 and gives 0x050200, lowest byte first. The unused
        // bytes stay 0 and merely repeat lane 0 behind the kept entries.
        for (unsigned j = 0; j < 8; ++j)
            if (mask & (1u << j)) lanes |= std::uint64_t{j} << (8 * k++);
        t[mask] = lanes;
    }
    return t;
}
constexpr std::array<std::uint64_t, 256> packing = make_packing();

// The hits as in the SSE2 variant.
TARGET __m256i hits8(__m256i top) noexcept {
    const __m256i below19 = _mm256_cmpgt_epi32(_mm256_set1_epi32(19), top);
    const __m256i below13 = _mm256_cmpgt_epi32(_mm256_set1_epi32(13), top);
    const __m256i zero = _mm256_cmpeq_epi32(top, _mm256_setzero_si256());
    // A comparison that holds adds -1: top 20 gives 2, top 15 gives 2 - 1 = 1, top 5 gives 2 - 1 +
    // 2 = 3, and top 0 gives 3 - 3 = 0.
    __m256i hit = _mm256_add_epi32(_mm256_set1_epi32(2), below19);
    hit = _mm256_sub_epi32(hit, _mm256_add_epi32(below13, below13));
    hit = _mm256_add_epi32(hit, _mm256_add_epi32(zero, _mm256_add_epi32(zero, zero)));
    // Zero is also below 13, so it is taken out here, or it would carry the miss's top bit.
    const __m256i missed = _mm256_andnot_si256(zero, below13);
    return _mm256_or_si256(hit, _mm256_slli_epi32(missed, 31));
}

TARGET int filter_avx2(const std::uint32_t* mt, int from, int to, Entry* out) noexcept {
    int k = 0, i = from;
    const __m256i after = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
    for (; i + 8 <= to; i += 8) {
        const __m256i top = _mm256_srli_epi32(temper8(load(mt + i)), 26);
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(37), top);
        const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(i), after);
        const __m256i entry = _mm256_or_si256(_mm256_slli_epi32(index, 16),
                                              _mm256_or_si256(_mm256_slli_epi32(top, 8), hits8(top)));
        const auto mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
        const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&packing[mask])));
        // Stores all eight lanes, kept or not; the next store overwrites the spill. As k is at
        // most i - from, the store ends within the first to - from entries of out.
        store(out + k, _mm256_permutevar8x32_epi32(entry, lanes));
        k += std::popcount(mask);
    }
    // The up to seven words left go through the scalar filter, which starts at i so that the
    // entries' word numbers run on.
    return k + scalar_draws.filter(mt, i, to, out + k);
}

#undef TARGET

}  // namespace

const DrawsVariant avx2_draws{"avx2", twist_avx2, filter_avx2};

}  // namespace qv::wheel

#endif

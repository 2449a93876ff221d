// The Mersenne Twister MT19937 as the host's random module runs it: 624
// words and the index of the next word to temper. The block is regenerated
// (twisted) only when a word is asked for at index 624, as the host does.
// `Mt19937::next` is the word-by-word reference; the block operations of
// draws_kernel.hpp use the same constants and one-word steps.
#pragma once

#include <cstdint>

namespace qv::wheel {

inline constexpr int block_words = 624;
inline constexpr int twist_offset = 397;  // the third word of the recurrence, k + 397

// The published constants.
inline constexpr std::uint32_t upper_bit = 0x80000000u;
inline constexpr std::uint32_t lower_bits = 0x7fffffffu;
inline constexpr std::uint32_t twist_matrix = 0x9908b0dfu;
inline constexpr std::uint32_t temper_b = 0x9d2c5680u;
inline constexpr std::uint32_t temper_c = 0xefc60000u;

// The published tempering of one word.
constexpr std::uint32_t temper(std::uint32_t y) noexcept {
    y ^= y >> 11;
    y ^= (y << 7) & temper_b;
    y ^= (y << 15) & temper_c;
    y ^= y >> 18;
    return y;
}

// The published recurrence on one word: the new word k from words k, k + 1
// and k + 397 (mod 624) as they stand at that moment of the twist.
constexpr std::uint32_t twist_word(std::uint32_t hi, std::uint32_t lo, std::uint32_t far) noexcept {
    const std::uint32_t y = (hi & upper_bit) | (lo & lower_bits);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & twist_matrix);
}

// The next block of 624 words, in place, one word at a time.
inline void twist_reference(std::uint32_t* mt) noexcept {
    constexpr int n = block_words, m = twist_offset;
    for (int k = 0; k < n; ++k) mt[k] = twist_word(mt[k], mt[(k + 1) % n], mt[(k + m) % n]);
}

struct Mt19937 {
    static constexpr int words = block_words;

    std::uint32_t mt[words];
    int index;  // 0 to 624

    std::uint32_t next() noexcept {
        if (index >= words) {
            twist_reference(mt);
            index = 0;
        }
        return temper(mt[index++]);
    }
};

}  // namespace qv::wheel

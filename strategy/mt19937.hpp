// The Mersenne Twister MT19937 as the host's random module runs it: 624
// words and the index of the next word to temper. The block is regenerated
// (twisted) only when a word is asked for at index 624, as the host does.
// `next` and `spin` are the scalar reference that the batched draws of
// draws.hpp must match word for word.
#pragma once

#include <cstdint>

namespace qv::wheel {

inline constexpr int block_words = 624;

// The published tempering of one word.
constexpr std::uint32_t temper(std::uint32_t y) noexcept {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// The published recurrence on one word: the new word k from words k, k + 1
// and k + 397 (mod 624) as they stand at that moment of the twist.
constexpr std::uint32_t twist_word(std::uint32_t hi, std::uint32_t lo, std::uint32_t far) noexcept {
    const std::uint32_t y = (hi & 0x80000000u) | (lo & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
}

// The next block of 624 words, in place, one word at a time.
inline void twist_reference(std::uint32_t* mt) noexcept {
    constexpr int n = block_words, m = 397;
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

    // randint(0, 36): getrandbits(6) (the top 6 bits of one output) until
    // the value is below 37.
    int spin() noexcept {
        for (;;) {
            const std::uint32_t r = next() >> 26;
            if (r < 37) return static_cast<int>(r);
        }
    }
};

}  // namespace qv::wheel

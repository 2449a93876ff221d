// The scalar variant of the block operations: plain loops, for every
// processor; the reference the other variants are held to.
#include "strategy/draws_variants.hpp"

namespace qv::wheel {

namespace {

void twist_scalar(std::uint32_t* mt) noexcept {
    // The recurrence in three runs without a modulo.
    constexpr int n = block_words, m = 397;
    int k = 0;
    for (; k < n - m; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m]);
    for (; k < n - 1; ++k) mt[k] = twist_word(mt[k], mt[k + 1], mt[k + m - n]);
    mt[n - 1] = twist_word(mt[n - 1], mt[0], mt[m - 1]);
}

int filter_scalar(const std::uint32_t* mt, int from, int to, Entry* out) noexcept {
    int k = 0;
    for (int i = from; i < to; ++i) {
        const std::uint32_t top = temper(mt[i]) >> 26;
        out[k] = make_entry(top < 37 ? top : 0, static_cast<std::uint32_t>(i + 1));
        k += top < 37;
    }
    return k;
}

}  // namespace

const DrawsVariant scalar_draws{"scalar", twist_scalar, filter_scalar};

}  // namespace qv::wheel

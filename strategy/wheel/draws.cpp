// Draws: the entries of a block filtered at once, taken one by one.
#include "strategy/wheel/draws.hpp"

namespace qv::wheel {

void Draws::fill(std::uint32_t* mt) noexcept {
    const DrawsVariant& v = draws_variant();
    do {
        if (scan_ >= block_words) {
            v.twist(mt);
            scan_ = 0;
        }
        const int to = first_ && scan_ + first_words < block_words ? scan_ + first_words : block_words;
        first_ = false;
        count_ = v.filter(mt, scan_, to, entries_);
        scan_ = to;
        cursor_ = 0;
    } while (count_ == 0);
}

}  // namespace qv::wheel

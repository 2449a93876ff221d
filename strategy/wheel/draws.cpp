// Draws: the entries of a block filtered at once, taken one by one.
#include "strategy/wheel/draws.hpp"

namespace qv::wheel {

void Draws::fill(std::uint32_t* mt) noexcept {
    const DrawsVariant& v = draws_variant();
    do {
        if (scan_ >= block_words) {
            v.twist(mt);
            ++twists_;
            scan_ = 0;
        }
        const int to = scan_ + fill_words_ < block_words ? scan_ + fill_words_ : block_words;
        if (fill_words_ < block_words) fill_words_ *= 2;
        count_ = v.filter(mt, scan_, to, entries_);
        scan_ = to;
        cursor_ = 0;
    } while (count_ == 0);
    run_count_ = -1;
    marked_ = nullptr;
}

Run* Draws::runs_from(const Entry* p, int cap) noexcept {
    if (run_count_ < 0 || run_cap_ != cap) {
        runs_[0] = make_run(0xffff, 0, rule::Hit::zero);
        run_count_ = draws_variant().runs(entries_, count_, cap, runs_ + 1);
        run_cap_ = cap;
        run_cursor_ = 0;
        marked_ = nullptr;
    }
    // Runs are asked for in order, so the search goes on from the last one
    // found, unless the draws went back (single draws of a new call).
    const int at = static_cast<int>(p - entries_);
    Run* const runs = runs_ + 1;
    if (run_cursor_ > 0 && run_position(runs[run_cursor_ - 1]) >= at) run_cursor_ = 0;
    while (run_cursor_ < run_count_ && run_position(runs[run_cursor_]) < at) ++run_cursor_;
    return runs + run_cursor_;
}

Run* Draws::mark_runs(int bound, Run mark) noexcept {
    if (marked_ != nullptr && mark_bound_ == bound) return marked_;
    unmark();
    Run* at = runs_ + 1 + run_count_;
    if (bound < count_) {
        at = runs_ + 1 + run_cursor_;
        while (at < runs_ + 1 + run_count_ && run_position(*at) < bound) ++at;
    }
    unmarked_ = *at;
    *at = mark;
    marked_ = at;
    mark_bound_ = bound;
    return at;
}

void Draws::unmark() noexcept {
    if (marked_ == nullptr) return;
    *marked_ = unmarked_;
    marked_ = nullptr;
}

}  // namespace qv::wheel

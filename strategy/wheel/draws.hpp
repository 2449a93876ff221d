// randint(0, 36) on the host's generator, a block at a time.
//
// The host takes 6-bit words (the top 6 bits of one tempered MT19937
// output) until one is below 37. `Draws` tempers the rest of the 624-word
// block at once and keeps the accepted words as entries: the number, its
// hit for the simulator's "high" groups and the generator's index after
// it, so a draw is one load and the state can be given back exactly after
// any draw. The block is twisted only when a draw needs a word past its
// end, as the host does.
//
// The two block operations (twist, filter) are written once
// (draws_kernel.hpp) and built for each instruction set, all giving the
// same words and entries: scalar everywhere, SSE2, AVX2 and AVX-512 on
// x86-64 where the processor has them. The widest one the processor runs
// is chosen when the module loads.
#pragma once

#include "strategy/wheel/mt19937.hpp"
#include "strategy/rule.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace qv::wheel {

// One kept draw: miss << 31 | index after it << 16 | number << 8 | rule::Hit.
// The top bit set for a miss lets a loop turn it into a mask with one shift.
using Entry = std::uint32_t;

inline constexpr Entry miss_bit = Entry{1} << 31;
constexpr Entry entry_of_hit(rule::Hit hit) noexcept { return static_cast<Entry>(hit); }

constexpr rule::Hit entry_hit(Entry e) noexcept { return static_cast<rule::Hit>(e & 0xffu); }
constexpr int entry_number(Entry e) noexcept { return static_cast<int>((e >> 8) & 0xffu); }
constexpr int entry_index(Entry e) noexcept { return static_cast<int>((e >> 16) & 0x7fffu); }
constexpr bool entry_missed(Entry e) noexcept { return (e >> 31) != 0; }

constexpr Entry make_entry(std::uint32_t number, std::uint32_t index_after) noexcept {
    const auto hit = rule::hit_of(rule::groups(rule::Variant::high), static_cast<long>(number));
    return (hit == rule::Hit::miss ? miss_bit : 0) | index_after << 16 | number << 8 | entry_of_hit(hit);
}

// Room for the entries of one filter: a whole block, and a vector's spill.
inline constexpr int entry_room = block_words + 16;

// One hit among a fill's entries, for a loop that settles a run of misses
// together with the hit that ends it:
//   its entry's position << 16 | misses in a row before it << 2 | rule::Hit
// The misses are counted from the previous hit, or from the fill's first
// entry, and capped (a loop caps them at its first level without a cell).
// The low half, run_code(), names the run by its misses and hit alone, so
// a loop may index its own table of runs by it.
using Run = std::uint32_t;

constexpr int run_position(Run r) noexcept { return static_cast<int>(r >> 16); }
constexpr int run_code(Run r) noexcept { return static_cast<int>(r & 0xffffu); }
constexpr int run_misses(Run r) noexcept { return static_cast<int>((r >> 2) & 0x3fffu); }
constexpr rule::Hit run_hit(Run r) noexcept { return static_cast<rule::Hit>(r & 3u); }
constexpr Run make_run(int position, int misses, rule::Hit hit) noexcept {
    return static_cast<Run>(position) << 16 | static_cast<Run>(misses) << 2 | static_cast<Run>(hit);
}
static_assert(static_cast<int>(rule::Hit::miss) == 3, "a run's hit takes two bits, the miss's code the last");

// The block operations for one instruction set.
struct DrawsVariant {
    const char* name;
    // The next block of 624 words, in place.
    void (*twist)(std::uint32_t* mt) noexcept;
    // The entries of the words [from, to) of the block that randint(0, 36)
    // keeps, in order, into `out` (entry_room long); returns how many.
    int (*filter)(const std::uint32_t* mt, int from, int to, Entry* out) noexcept;
    // The runs of `count` entries into `out` (entry_room long, and out[-1]
    // writable), misses capped at `cap`; returns how many (the hits).
    int (*runs)(const Entry* entries, int count, int cap, Run* out) noexcept;
    // Whether a loop gains by settling runs with this set: its runs cost
    // less than the steps they save (measured), where vectors are wide.
    bool runs_pay;
};

// The variants this processor runs, narrowest (scalar) first.
std::span<const DrawsVariant* const> runnable_draws() noexcept;
// The one in use, and choosing another by name (false if not runnable here).
const DrawsVariant& draws_variant() noexcept;
bool choose_draws(std::string_view name) noexcept;
// At module load: the widest runnable variant, or the one the environment
// setting QUORVEX_DRAWS names (for the tests and benchmarks).
void bind_draws();

class Draws {
public:
    // Short filters after a load, each twice the last, up to the block: a
    // single play often needs few words (a handful of spins), and a long
    // one loses little.
    static constexpr int first_words = 16;

    // Starts at the generator's index `index` (after a load).
    void reset(int index) noexcept {
        scan_ = index;
        count_ = cursor_ = 0;
        run_count_ = -1;
        marked_ = nullptr;
        fill_words_ = first_words;
    }
    // The next draw from the words `mt` (624 of them), twisted in place
    // when a draw needs a word past their end.
    Entry next(std::uint32_t* mt) noexcept {
        if (cursor_ == count_) fill(mt);
        return entries_[cursor_++];
    }
    // For a loop that takes draws in bulk: the entries not yet taken,
    // [pending(), end()), filled first if there are none; then taken_to()
    // says how far it took them.
    const Entry* pending(std::uint32_t* mt) noexcept {
        if (cursor_ == count_) fill(mt);
        return entries_ + cursor_;
    }
    const Entry* end() const noexcept { return entries_ + count_; }
    void taken_to(const Entry* p) noexcept { cursor_ = static_cast<int>(p - entries_); }

    // The entries' runs, for a loop that takes draws in bulk, positions
    // counted from begin(), the fill's first entry. runs_from(p, cap): the
    // first run whose hit is at p or later, the fill's runs computed first
    // if they were not yet, or with another cap (their misses are capped at
    // `cap`); a caller may rewrite a run's misses. mark_runs(bound, mark):
    // `mark` put in place of the first run at or past `bound` (or after the
    // last), so a loop stops there; unmark() puts that run back.
    const Entry* begin() const noexcept { return entries_; }
    // The entry the next draw is taken from, if it is filled (nothing is filled here).
    const Entry* cursor() const noexcept { return entries_ + cursor_; }
    Run* runs_from(const Entry* p, int cap) noexcept;
    Run* mark_runs(int bound, Run mark) noexcept;
    void unmark() noexcept;

    // The index of the generator after the draws taken so far.
    int index() const noexcept { return cursor_ > 0 ? entry_index(entries_[cursor_ - 1]) : scan_; }
    // The blocks twisted so far by this object (reset() keeps the count):
    // with index(), a position in the generator's stream.
    std::int64_t twists() const noexcept { return twists_; }

private:
    void fill(std::uint32_t* mt) noexcept;

    Entry entries_[entry_room];
    int count_ = 0, cursor_ = 0;
    // runs_[0] is the hit before the fill (position -1, in 16 bits); then
    // the fill's runs, computed when first asked for, and a mark's room.
    Run runs_[1 + entry_room + 1];
    int run_count_ = -1;   // -1: not computed for this fill
    int run_cap_ = 0;      // the cap they were computed with
    int run_cursor_ = 0;   // where runs_from looks first
    Run* marked_ = nullptr;  // where the mark is, and the run it replaced
    Run unmarked_ = 0;
    int mark_bound_ = 0;
    int scan_ = 0;  // the next word to temper
    int fill_words_ = first_words;  // the words of the next filter, at most
    std::int64_t twists_ = 0;
};

}  // namespace qv::wheel

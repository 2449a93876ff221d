#include "odds/chain.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qv::odds {

namespace {

// Tables up to a megabyte grow as vectors do; a larger one is copied to its
// doubled storage a megabyte at a time, with a poll after each, so that a
// copy of tens of megabytes never keeps the signals waiting.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;

// Room for one more element of `v`; false when the work stopped meanwhile.
template <class T>
bool make_room(std::vector<T>& v, Work& work) {
    if (v.size() < v.capacity()) return true;
    if (v.capacity() * sizeof(T) < piece_bytes) {
        v.reserve(std::max<std::size_t>(64, 2 * v.capacity()));
        return true;
    }
    std::vector<T> grown;
    grown.reserve(2 * v.capacity());
    const std::size_t piece = piece_bytes / sizeof(T);
    for (std::size_t at = 0; at < v.size(); at += piece) {
        grown.insert(grown.end(), v.begin() + static_cast<std::ptrdiff_t>(at),
                     v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), at + piece)));
        if (!work.poll()) return false;
    }
    v.swap(grown);
    return true;
}

struct StateKey {
    std::uint64_t balance;
    std::uint64_t bet;
    friend bool operator==(const StateKey&, const StateKey&) = default;
};

struct StateKeyHash {
    static std::uint64_t mix(std::uint64_t x) noexcept {  // splitmix64's finaliser
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }
    std::size_t operator()(const StateKey& k) const noexcept {
        return static_cast<std::size_t>(mix(k.balance ^ mix(k.bet)));
    }
};

struct Slot {
    StateKey key{};
    std::int32_t index = 0;
    bool used = false;
};

// Zeroed storage from calloc: the system hands out zeroed pages as they are
// first touched, so a table of hundreds of megabytes costs nothing until it
// fills, and its filling is polled.
struct FreeSlots {
    void operator()(Slot* slots) const noexcept { std::free(slots); }
};
using SlotChunk = std::unique_ptr<Slot[], FreeSlots>;

// The slots of a table, in chunks of at most 2**21 (48 MB: past the C
// library's largest threshold for mapping an allocation of its own, so that
// calloc leaves its pages to be zeroed as they are touched), so that a table
// of hundreds of megabytes is given back a few milliseconds at a time.
constexpr unsigned chunk_bits = 21;
constexpr std::size_t chunk_mask = (std::size_t{1} << chunk_bits) - 1;

std::vector<SlotChunk> zeroed_slots(std::size_t count) {
    std::vector<SlotChunk> chunks;
    for (std::size_t made = 0; made < count; made += chunk_mask + 1) {
        void* storage = std::calloc(std::min(count - made, chunk_mask + 1), sizeof(Slot));
        if (storage == nullptr) throw std::bad_alloc();
        chunks.emplace_back(static_cast<Slot*>(storage));  // all-zero bytes: unused slots
    }
    return chunks;
}

// Gives `chunks` back one at a time, polling after each; false when the
// work stopped (what is left goes with the vector).
bool give_back(std::vector<SlotChunk>& chunks, Work& work) {
    while (!chunks.empty()) {
        chunks.pop_back();
        if (!work.poll()) return false;
    }
    return true;
}

// The coded index of each state found so far, by key: open addressing in one
// table of a power of two slots (no allocation per state), kept at most half
// full.
class KnownStates {
public:
    KnownStates() : chunks_(zeroed_slots(1024)), size_(1024) {}

    // The slot holding `key`, or the free slot where it goes; a slot that is
    // filled must be reported with added() before the next lookup.
    Slot& slot_of(const StateKey& key) {
        const std::size_t mask = size_ - 1;
        for (std::size_t at = StateKeyHash{}(key) & mask;; at = (at + 1) & mask) {
            Slot& slot = chunks_[at >> chunk_bits][at & chunk_mask];
            if (!slot.used || slot.key == key) return slot;
        }
    }

    // False when the work stopped while the table grew.
    bool added(Work& work) {
        if (++count_ * 2 <= size_) return true;
        std::vector<SlotChunk> old = std::exchange(chunks_, zeroed_slots(2 * size_));
        const std::size_t old_size = std::exchange(size_, 2 * size_);
        for (std::size_t i = 0; i < old_size; ++i) {
            const Slot& s = old[i >> chunk_bits][i & chunk_mask];
            if (s.used) slot_of(s.key) = s;
            if (i % 1024 == 0 && !work.poll()) return false;
        }
        return give_back(old, work);
    }

    // The table given back; false when the work stopped meanwhile.
    bool forget(Work& work) { return give_back(chunks_, work); }

private:
    std::vector<SlotChunk> chunks_;
    std::size_t size_;
    std::size_t count_ = 0;
};

// States found so far, by key, with their coded index (chain.hpp).
class Builder {
public:
    Builder(const Play& play, std::size_t state_limit, Chain& chain, Work& work)
        : play_(play), limit_(state_limit), chain_(chain), work_(work) {}

    // The coded index of `s`, adding it as a playing state or an end when it
    // is new; false when it would pass the state limit, leaves the range, or
    // the work stopped.
    bool index_of(const State& s, std::int32_t& index) {
        if (!judged_exactly(play_, s)) {
            refusal_ = Refusal::out_of_range;
            return false;
        }
        const StateKey key{key_of(s.balance), key_of(s.bet)};
        Slot& slot = known_.slot_of(key);
        if (slot.used) {
            index = slot.index;
            return true;
        }
        if (goes_on(play_, s)) {
            if (chain_.playing.size() >= limit_) {
                refusal_ = Refusal::too_many_states;
                return false;
            }
            index = static_cast<std::int32_t>(chain_.playing.size());
            if (!make_room(chain_.playing, work_)) return stop();
            chain_.playing.push_back(s);
        } else {
            index = -1 - static_cast<std::int32_t>(chain_.ends.size());
            if (!make_room(chain_.ends, work_) || !make_room(chain_.outcomes, work_)) return stop();
            chain_.ends.push_back(s);
            chain_.outcomes.push_back(outcome_of(play_, s));
        }
        slot = Slot{key, index, true};
        return known_.added(work_) || stop();
    }

    // The four targets of playing state `i`: the bet taken off, then each way
    // of the spin settled from there.
    bool spin_from(std::size_t i) {
        const State from = chain_.playing[i];
        const NativeAmount taken = rule::take_bet(from.balance, from.bet);
        std::array<std::int32_t, 4> targets{};
        for (std::size_t w = 0; w < ways.size(); ++w) {
            State to{taken, from.bet};
            rule::settle(to.balance, to.bet, ways[w], play_.base_unit);
            if (!index_of(to, targets[w])) return false;
        }
        if (!make_room(chain_.next, work_)) return stop();
        chain_.next.push_back(targets);
        return true;
    }

    Refusal refusal() const noexcept { return refusal_; }

    // The table of known states given back (hundreds of megabytes on the
    // largest chains); false when the work stopped meanwhile.
    bool forget_states() { return known_.forget(work_); }

private:
    bool stop() {
        refusal_ = Refusal::stopped;
        return false;
    }

    const Play& play_;
    std::size_t limit_;
    Chain& chain_;
    Work& work_;
    KnownStates known_;
    Refusal refusal_ = Refusal::none;
};

Refusal build(const Play& play, Builder& builder, Chain& chain, Work& work) {
    // The opening values one after the other, balance first, as the host makes them.
    NativeAmount balance = round2(play.initial_balance);
    NativeAmount bet = rule::opening_bet(play.base_unit);
    const State opening{balance, bet};
    if (!builder.index_of(opening, chain.start)) return builder.refusal();
    // As the simulator, refused only when a bet is to be placed.
    if (chain.start >= 0 && !gt(opening.bet, NativeAmount::whole(0))) return Refusal::endless;
    for (std::size_t i = 0; i < chain.playing.size(); ++i) {
        if (!work.poll()) return Refusal::stopped;
        if (!builder.spin_from(i)) return builder.refusal();
    }
    return Refusal::none;
}

}  // namespace

Refusal build_chain(const Play& play, std::size_t state_limit, Chain& out, Work& work) {
    out = Chain{};
    Builder builder(play, state_limit, out, work);
    Refusal why = build(play, builder, out, work);
    if (!builder.forget_states() && why == Refusal::none) why = Refusal::stopped;
    return why;
}

}  // namespace qv::odds

#include "odds/chain.hpp"

#include "common/error.hpp"
#include "common/lock.hpp"

#include <vector>

namespace qv::odds {

namespace {

// Growing a large table copies megabytes, a stretch other host threads would
// wait through: it is done without the interpreter lock (nothing in it is a
// host object). Small ones grow as they always do.
constexpr std::size_t bytes_grown_with_the_lock = std::size_t{1} << 20;

// Room for one more element of `v`, grown without the lock when it is large.
template <class T>
void make_room(std::vector<T>& v) {
    if (v.size() < v.capacity() || v.capacity() * sizeof(T) < bytes_grown_with_the_lock) return;
    LockReleased released;
    v.reserve(2 * v.capacity());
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

// The coded index of each state found so far, by key: open addressing in one
// table (no allocation per state), kept at most half full.
class KnownStates {
public:
    KnownStates() : slots_(1024) {}

    // The slot holding `key`, or the free slot where it goes; a slot that is
    // filled must be reported with added() before the next lookup.
    Slot& slot_of(const StateKey& key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = StateKeyHash{}(key) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (!slot.used || slot.key == key) return slot;
        }
    }

    void added() {
        if (++count_ * 2 <= slots_.size()) return;
        if (slots_.size() * sizeof(Slot) < bytes_grown_with_the_lock) {
            grow();
            return;
        }
        LockReleased released;
        grow();
    }

private:
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.used) slot_of(s.key) = s;
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// States found so far, by key, with their coded index (chain.hpp).
class Builder {
public:
    Builder(const Play& play, std::size_t state_limit, Chain& chain)
        : play_(play), limit_(state_limit), chain_(chain) {}

    // The coded index of `s`, adding it as a playing state or an end when it
    // is new; false when it would pass the state limit or leaves the range.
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
            make_room(chain_.playing);
            chain_.playing.push_back(s);
        } else {
            index = -1 - static_cast<std::int32_t>(chain_.ends.size());
            make_room(chain_.ends);
            chain_.ends.push_back(s);
            make_room(chain_.outcomes);
            chain_.outcomes.push_back(outcome_of(play_, s));
        }
        slot = Slot{key, index, true};
        known_.added();
        return true;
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
        make_room(chain_.next);
        chain_.next.push_back(targets);
        return true;
    }

    Refusal refusal() const noexcept { return refusal_; }

private:
    const Play& play_;
    std::size_t limit_;
    Chain& chain_;
    KnownStates known_;
    Refusal refusal_ = Refusal::none;
};

// Signal handlers run every this many states: the build of a large chain
// stays stoppable by Ctrl+C.
constexpr std::size_t states_between_checks = 4096;

Refusal build(const Play& play, std::size_t state_limit, Chain& chain) {
    // The opening values one after the other, balance first, as the host makes them.
    NativeAmount balance = round2(play.initial_balance);
    NativeAmount bet = rule::opening_bet(play.base_unit);
    const State opening{balance, bet};
    Builder builder(play, state_limit, chain);
    if (!builder.index_of(opening, chain.start)) return builder.refusal();
    // As the simulator, refused only when a bet is to be placed.
    if (chain.start >= 0 && !gt(opening.bet, NativeAmount::whole(0))) return Refusal::endless;
    for (std::size_t i = 0; i < chain.playing.size(); ++i) {
        if (i % states_between_checks == 0) check_interrupt();
        if (!builder.spin_from(i)) return builder.refusal();
    }
    return Refusal::none;
}

}  // namespace

Refusal build_chain(const Play& play, std::size_t state_limit, Chain& out) {
    out = Chain{};
    return build(play, state_limit, out);
}

}  // namespace qv::odds

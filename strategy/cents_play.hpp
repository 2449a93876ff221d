// The plays of one call in whole steps, the fast native path: whole cents,
// or whole units where the amounts are too large for cents.
//
// The bet after k misses in a row (the level k) is the opening bet times
// 2**k, and a spin at level k changes the balance by an amount that depends
// on k and the hit alone: the paid-back amount rounded to the step, less the
// bet. The window's bounds are fixed per level too, so each becomes a
// threshold in steps: the window is open at level k while
//   low[k] <= balance < goal,
// one unsigned range test. The scale is chosen per call:
//
//   cents  the opening balance and bet are whole cents (every two-decimal
//          rounding is) within +-2**40 cents, where the host's doubles stay
//          far closer than half a cent to the cents, so its roundings and
//          comparisons give what the cents give. One case is not a fixed
//          change: an odd-cent bet's six-line pays a half cent, and where
//          the host's sum rounds depends on its binary error; that spin is
//          settled with the host's own doubles.
//   units  the opening balance is a whole number and the bets whole
//          multiples of 10 up to 2**47 (every paid-back amount whole), so
//          every step is exact in doubles up to 2**53 and round(x, 2)
//          returns x. The thresholds are exact there and a level is made
//          only while its bounds are; a hit that would pass 2**53 passes
//          the goal, which ends the play as the host's rounded sum does.
//
// The balance is a host integer exactly while both the balance and the bet
// started as integers and no hit came yet.
//
// Levels are made the first time a play reaches them and serve every play
// of the call. A play that leaves the scale's range, or reaches a level
// whose bet or bounds are beyond it, is handed on, standing at the window
// step, to the native path (hand_off.hpp).
#pragma once

#include "strategy/native_play.hpp"

#include <cstdint>

namespace qv {

class CentsPlays {
public:
    // False when the call's plays are for neither scale (then the general
    // native path plays them).
    bool prepare(const NativeArgs& a);

    enum class Stop { done, checkpoint, handed_on };

    // Plays on until `runs` plays have ended (their number and how many
    // reached the goal are added to `ended` and `reached`), a checkpoint is
    // due at a window step (`checkpoint`: the play in progress stays here
    // and goes on at the next call), or the play in progress leaves the
    // steps (`handed_on`).
    Stop play(wheel::HostWheel& w, long runs, long& ended, long& reached);

    // The play in progress as native amounts, at its window step, for the
    // path that carries it on; the next play() starts a new one.
    NativeState hand_over();

private:
    struct Scale;
    static const Scale cents, units;
    static constexpr int max_levels = 48;

    // 64 bytes, so the next level is one add away. Only the levels made so
    // far and the one after them (shut, until it is made) are set.
    struct alignas(64) Level {
        std::int64_t low;         // the lowest balance the level's bet fits
        std::uint64_t span;       // goal - low, or 0: the window is shut
        std::int64_t change[4];   // by rule::Hit: zero, six-line, half, miss
        double six_paid;          // the host's six-line payout, where it is a half cent
        std::int64_t spare;       // to 64 bytes, with no padding of the compiler's
    };
    static_assert(sizeof(Level) == 64);

    bool steps_of(const NativeAmount& x, std::int64_t& out) const noexcept;
    double value_of(std::int64_t steps) const noexcept;
    std::int64_t threshold(const NativeAmount& x) const noexcept;

    // Makes level k, and shuts the one after it; false when its bet or
    // bounds leave the scale (the level stays shut).
    bool make_level(int k);
    void shut(int k) noexcept;
    // The range test failed for the play in progress: it ended (`reached`
    // set), it leaves the steps, or the test is to be asked again (its level
    // was made just now).
    enum class Exit { ended, handed_on, test_again };
    Exit outside_window(bool& reached);
    // The balance after an odd-cent six-line from `taken`, the balance the
    // bet was taken from; the loop marks that spin by failing its range test.
    std::int64_t half_cent_sum(std::int64_t taken) const noexcept;
    void next_play() noexcept;

    const NativeArgs* args_ = nullptr;
    const Scale* scale_ = nullptr;
    std::int64_t start_ = 0;   // the opening balance
    std::int64_t goal_ = 0;    // the goal line as a threshold
    bool whole_start_ = false;  // balance and bets are host integers until a hit
    int levels_made_ = 0;
    int handed_on_from_ = max_levels;  // the first level that is not for steps
    NativeAmount bets_[max_levels];
    Level levels_[max_levels];

    // The play in progress. Its balance is a host integer while every spin
    // was a miss: while its level is its number of spins.
    std::int64_t balance_ = 0;
    int level_ = 0;
    long spins_ = 0;
};

}  // namespace qv

// The plays of one call in whole cents, the fast native path.
//
// When the opening balance and the opening bet are whole numbers of cents
// (every two-decimal rounding is) and the bet is an even number of cents,
// every step of a play stays on whole cents: the bet after k misses in a
// row (the level k) is the opening bet times 2**k, and a spin at level k
// changes the balance by an amount that depends on k and the hit alone
// (the paid-back amount rounded to the cent, never a half cent, less the
// bet). The window's bounds are fixed per level too, so each becomes a
// threshold in cents: the window is open at level k while
//   low[k] <= balance < goal,
// one unsigned range test. Within +-2**40 cents the host's doubles are
// within far less than half a cent of these values, so the host's roundings
// and comparisons give exactly what the cents give, and the balance is a
// host integer exactly while both the balance and the bet started as
// integers and no hit came yet.
//
// Levels are made the first time a play reaches them and serve every play
// of the call. A play that leaves the cents' range, or reaches a level
// whose bet is beyond it, is handed on, standing at the window step, as a
// native play (native_play.hpp).
#pragma once

#include "strategy/native_play.hpp"

#include <cstdint>

namespace qv {

class CentsPlays {
public:
    // False when the call's plays are not for whole cents (then the general
    // native path plays them).
    bool prepare(const NativeArgs& a);

    enum class Stop { done, checkpoint, handed_on };

    // Plays on until `runs` plays have ended (their number and how many
    // reached the goal are added to `ended` and `reached`), the budget runs
    // out at a window step (`checkpoint`: the play in progress stays here
    // and goes on at the next call), or the play in progress leaves the
    // cents (`handed_on`: native_state() is where it stands).
    Stop play(wheel::HostWheel& w, Budget& budget, long runs, long& ended, long& reached);

    // The play in progress as native amounts, at its window step.
    NativeState native_state() const;
    // Starts a new play at the next call of play().
    void next_play() noexcept;

private:
    static constexpr int max_levels = 48;

    // 64 bytes, so the next level is one add away. Only the levels made so
    // far and the one after them (shut, until it is made) are set.
    struct alignas(64) Level {
        std::int64_t low;         // the lowest balance the level's bet fits
        std::uint64_t span;       // goal - low, or 0: the window is shut
        std::int64_t change[4];   // by rule::Hit: zero, six-line, half, miss
        std::int64_t spare[2];    // to 64 bytes, with no padding of the compiler's
    };
    static_assert(sizeof(Level) == 64);

    // Makes level k, and shuts the one after it; false when its bet or
    // bound leaves the cents (the level stays shut).
    bool make_level(int k);
    void shut(int k) noexcept;
    // Why the range test failed: true if the play ended (`reached` set),
    // false if it is handed on; a level not yet made is made, and the test
    // is asked again.
    enum class Exit { ended, handed_on, retry };
    Exit leave(bool& reached);

    const NativeArgs* args_ = nullptr;
    std::int64_t start_ = 0;   // the opening balance
    std::int64_t goal_ = 0;    // the goal line as a threshold
    bool whole_start_ = false;  // balance and bets are host integers until a hit
    int made_ = 0;             // levels made so far
    int exact_ = max_levels;   // levels from here on are handed on
    NativeAmount bets_[max_levels];
    Level levels_[max_levels];

    // The play in progress. Its balance is a host integer while every spin
    // was a miss: while its level is its number of spins.
    std::int64_t balance_ = 0;
    int level_ = 0;
    long spins_ = 0;
};

}  // namespace qv

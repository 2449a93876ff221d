// The plays of one call in whole steps, the fast native path: whole cents,
// or whole units or quarters where the amounts are too large for cents.
//
// The bet after k misses in a row (the level k) is the opening bet times
// 2**k, and a spin at level k changes the balance by an amount that depends
// on k and the hit alone: the paid-back amount rounded to the step, less the
// bet. The window's bounds are fixed per level too, so each becomes a
// threshold in steps: the window is open at level k while
//   low[k] <= balance < goal,
// one unsigned range test. A run of misses and the hit that ends it is
// settled at once: the balance only falls during the misses while the
// lowest balance each next bet needs rises, so the run is open at every
// step if its last step is, and that is one range test on the run's
// opening balance, with the run's whole change beside it in one cell per
// (misses in a row, hit). The draws give the runs ready (draws.hpp); the
// run in which a play ends, or reaches a level not yet made, is replayed
// step by step. The scale is chosen per call:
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
//   quarters  as units, in steps of 0.25 (up to 2**51): large floats, whose
//          doubles are quarters from 2**50 up; a quarter has two decimals,
//          so round(x, 2) returns x here too.
//
// The balance is a host integer exactly while both the balance and the bet
// started as integers and no hit came yet.
//
// Levels are made the first time a play reaches them and serve every play
// of the call. A play that leaves the scale's range, or reaches a level
// whose bet or bounds are beyond it, is handed on, standing at the window
// step, to the native path (hand_off.hpp).
#pragma once

#include "strategy/play.hpp"
#include "strategy/step_amount.hpp"
#include "strategy/wheel/wheel.hpp"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace qv {

class CentsPlays {
public:
    // False when the call's plays are for neither scale (then the general
    // native path plays them).
    bool prepare(const NativeArgs& a);
    // For a call with the same amounts as the one prepared last (`a` may be
    // elsewhere): its levels serve again, as they would be made anew.
    void prepare_again(const NativeArgs& a) noexcept;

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
    struct Cursor;  // one call of play() under way
    static const Scale cents, units, quarters;
    static constexpr int max_levels = 48;

    // A cell per level k and rule::Hit, a span and a change, indexed by the
    // code wheel::run_code() gives a run of k misses and that hit, so a run
    // finds its cell with one indexed load (in two rows, each of 8-byte
    // entries, which an address scales to). The three hits' cells are for
    // a run of k misses that the hit ends, the miss's cell for the level's
    // own step. The loop holds the room below the goal, goal - 1 - balance,
    // of the run's opening balance (`room`); a run or step is open while
    //   (unsigned) room < span
    // where span is goal - low, low the lowest balance from which every
    // step of the run is open (the lowest the level's bet fits, for the
    // step), or 0: shut. `change` is the run's whole change, its k misses
    // and the hit; for the step, the k misses before the level. Only the
    // levels made so far and the one after them (shut, until it is made,
    // with its step's change) are set; the hits' cells only once the plays
    // take runs (use_runs).
    struct Cells {
        std::uint64_t span[max_levels * 4];
        std::int64_t change[max_levels * 4];
    };
    struct Cell {
        std::uint64_t span;
        std::int64_t change;
    };
    // The same levels for the loop that goes a step a draw: the step's span
    // (as its cell's) and its change by rule::Hit, of the room of the
    // step's own balance. 64 bytes, so the next level is one add away.
    struct alignas(64) Level {
        std::uint64_t span;
        std::int64_t change[4];
        std::int64_t spare[3];
    };
    static_assert(sizeof(Level) == 64);

    static constexpr int cell_of(int level, rule::Hit hit) noexcept {
        return wheel::run_code(wheel::make_run(0, level, hit));
    }
    // The mark that stops the run loop: the step cell of the last level,
    // which is never made.
    static constexpr int mark_cell = wheel::run_code(wheel::make_run(0, max_levels - 1, rule::Hit::miss));

    Cell cell(int i) const noexcept { return {cells_.span[i], cells_.change[i]}; }
    void set_cell(int i, Cell x) noexcept {
        cells_.span[i] = x.span;
        cells_.change[i] = x.change;
    }
    std::uint64_t& step_span(int level) noexcept { return cells_.span[cell_of(level, rule::Hit::miss)]; }
    std::int64_t& step_change(int level) noexcept { return cells_.change[cell_of(level, rule::Hit::miss)]; }
    // The first level whose cells are shut: the runs' misses are capped there.
    int cap() const noexcept { return levels_made_ < handed_on_from_ ? levels_made_ : handed_on_from_; }

    static wheel::Run* settle_runs(const Cells& cells, wheel::Run* q, std::int64_t& room) noexcept;
    static wheel::Run* settle_runs_ending(const Cells& cells, wheel::Run* q, std::int64_t& room, std::int64_t opening,
                                          long& plays, wheel::Run*& started) noexcept;
    bool plays_are_short() const noexcept;
    static wheel::Run* settle_runs_half(const Cells& cells, wheel::Run* q, std::int64_t& room, std::int64_t* pending,
                                        std::int64_t& n) noexcept;
    std::int64_t settle_half_cents(std::int64_t room, std::int64_t n);
    std::int64_t half_cent_up(std::int64_t taken);
    std::int64_t opening_bet() const noexcept { return -levels_[0].change[static_cast<int>(rule::Hit::miss)]; }
    static const wheel::Entry* settle_steps(const Level* levels, const wheel::Entry* p, const wheel::Entry* bound,
                                            std::int64_t& room, int& level) noexcept;

    bool spin_changes(std::int64_t b, std::int64_t (&change)[3], bool& half_six) const noexcept;
    bool steps_of(const NativeAmount& x, std::int64_t& out) const noexcept;
    double value_of(std::int64_t steps) const noexcept;
    std::int64_t threshold(const NativeAmount& x) const noexcept;

    // Makes level k, and shuts the one after it; false when its bet or
    // bounds leave the scale (the level stays shut).
    bool make_level(int k);
    void shut(int k) noexcept;
    void set_run_cells(int k) noexcept;
    void use_runs();
    // The balance after an odd-cent six-line from `taken`, the balance the
    // bet was taken from; the loop marks that spin by failing its range test.
    std::int64_t half_cent_sum(std::int64_t taken) const noexcept;
    void next_play() noexcept;

    const NativeArgs* args_ = nullptr;
    const Scale* scale_ = nullptr;
    std::int64_t start_ = 0;   // the opening balance
    std::int64_t goal_ = 0;    // the goal line as a threshold
    double six_paid_ = 0;      // the host's six-line payout at level 0
    std::int64_t six_lower_ = 0;  // its change at level 0, to the lower step
    bool odd_cent_ = false;    // the opening bet is an odd number of cents
    bool run_cells_ = false;   // the hits' cells are set (use_runs)
    // An odd-cent bet's six-lines pending in the run loop, and whether one
    // from a balance of the window pays the upper cent (-1: not known yet).
    static constexpr std::size_t entry_runs_room = wheel::entry_room + 1;
    std::unique_ptr<std::int64_t[]> half_cents_;
    std::vector<signed char> half_cent_memo_;
    std::int64_t half_cent_from_ = 0;
    bool whole_start_ = false;  // balance and bets are host integers until a hit
    int levels_made_ = 0;
    int handed_on_from_ = max_levels;  // the first level that is not for steps
    // The levels' bets, each set as its level is made: room that is not
    // cleared for every call (a single play makes a few levels).
    struct BetRoom {
        BetRoom() noexcept {}
        union {
            NativeAmount bet;
        };
    };
    static_assert(std::is_trivially_copyable_v<NativeAmount> && std::is_trivially_destructible_v<NativeAmount>);
    BetRoom bets_[max_levels];
    NativeAmount& level_bet(int k) noexcept { return bets_[k].bet; }
    Cells cells_;
    Level levels_[max_levels];

    // The play in progress, at a window step. Its balance is a host integer
    // while every spin was a miss: while its level is its number of spins.
    std::int64_t balance_ = 0;
    int level_ = 0;
    std::int64_t spins_ = 0;

    // The draws taken and the plays ended so far, for the choice of loop.
    long long drawn_ = 0, plays_done_ = 0;
    // Runs are found for a whole fill and pay back over many draws: the
    // first draws of the plays (all of a short single play's) go a step a
    // draw, on any set.
    static constexpr long long runs_after = wheel::block_words / 2;
};

}  // namespace qv

// The host's shared pseudo-random generator, mirrored natively.
//
// The host's `random.randint(0, 36)` on its stock shared instance takes
// 6-bit words (the top 6 bits of one 32-bit Mersenne Twister output) until
// one is below 37. `Mt19937` runs that generator here, and `HostWheel` holds
// the shared instance's state natively for a stretch of work: it reads the
// state when it starts and writes it back before any host code can run and
// when it ends (also on an error or an interrupt), so the host sees exactly
// the draws, and the state, it would have seen.
#pragma once

#include "common/ref.hpp"

#include <cstdint>

namespace qv::wheel {

// MT19937 as the host runs it: 624 words and the index of the next word to
// temper; the block is regenerated only when a word is asked for at index 624.
struct Mt19937 {
    static constexpr int words = 624;

    std::uint32_t mt[words];
    int index;  // 0 to 624

    void refill() noexcept;  // the next block, index 0

    std::uint32_t next() noexcept {
        if (index >= words) refill();
        std::uint32_t y = mt[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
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

// Captures the stock generator's pieces (the shared instance's class and its
// methods as the random module defines them) and checks how its state can be
// reached. Called once, when the strategy module is initialised.
void bind();

// The shared instance when `random.randint` is its stock bound method and
// nothing on the way to the draws is replaced (class, instance attributes,
// methods, their code and defaults, the module globals they use); otherwise
// nullptr, and the host's own randint must be called. Borrowed.
PyObject* stock_instance();

// How the state is read and written: directly in the generator object (its
// layout was checked against getstate/setstate at bind()) or through
// getstate()/setstate() tuples.
enum class Access { direct, tuple };
Access access() noexcept;
// Chooses the access (tests); `direct` is refused (false) when the check failed.
bool set_access(Access a) noexcept;

// The published MT19937 recurrence: the next block of 624 words, in place.
void twist(std::uint32_t* mt) noexcept;

// randint(0, 36) in batches: the words of the generator are tempered a
// chunk at a time and the accepted ones (top 6 bits below 37) kept with the
// index that follows each, so a draw is a load and the state can still be
// given back exactly after any draw. The block is regenerated only when a
// draw needs a word past its end, as the host does.
class Draws {
public:
    static constexpr int chunk = 64;

    // Starts at the generator's index `index` (after a load). The first
    // chunk is short: a single play often needs only a few words.
    void reset(int index) noexcept {
        scan_ = index;
        count_ = cursor_ = 0;
        want_ = 16;
    }
    // The next draw from the words `mt` (624 of them), regenerated in place
    // when a draw needs a word past their end.
    int next(std::uint32_t* mt) noexcept {
        if (cursor_ == count_) fill(mt);
        return value_[cursor_++];
    }
    // The index of the generator after the draws taken so far.
    int index() const noexcept { return cursor_ > 0 ? after_[cursor_ - 1] : scan_; }

private:
    void fill(std::uint32_t* mt) noexcept;

    std::uint8_t value_[chunk];
    std::uint16_t after_[chunk];
    int count_ = 0, cursor_ = 0;
    int scan_ = 0;  // the next word to temper
    int want_ = 16;  // words to temper in the next fill
};

// The state of the shared instance held natively while native code draws.
class HostWheel {
public:
    explicit HostWheel(PyObject* generator);  // reads the state
    HostWheel(const HostWheel&) = delete;
    HostWheel& operator=(const HostWheel&) = delete;
    ~HostWheel();  // writes it back if still held, keeping any error set

    bool held() const noexcept { return held_; }
    int spin() noexcept { return draws_.next(words_); }

    // Writes the state back and lets go of it (host code runs next).
    void release();
    // Reads it again after host code ran; false when the generator is no
    // longer the stock one (then nothing is held).
    bool reacquire();

    // Writes the state back, lets other host threads run, runs the host's
    // pending signal handlers (a Ctrl+C becomes KeyboardInterrupt here) and
    // reads the state again, since any of them may have drawn. False as for
    // reacquire().
    bool checkpoint();

    // How many checkpoints have run so far.
    long checkpoints() const noexcept { return checkpoints_; }

    // How many spins may run between two checkpoints.
    long interval() const noexcept;

private:
    Ref generator_;  // the shared instance
    void load_state();
    // Writes the state, with the index the draws taken so far left, back.
    void store_state();

    Access access_;          // as chosen when the state was read
    Mt19937 copy_;           // the state, for the tuple access
    std::uint32_t* words_;   // the words drawn from: the object's own (direct) or copy_'s
    Draws draws_;
    bool held_ = false;
    long checkpoints_ = 0;
};

}  // namespace qv::wheel

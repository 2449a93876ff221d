// The host's shared pseudo-random generator, held natively.
//
// Native draws are taken only from the stock shared instance (stock_instance
// says when it is one). `HostWheel` holds its state for a stretch of work:
// it reads the state when it starts and writes it back before any host code
// can run and when it ends (also on an error or an interrupt), so the host
// sees exactly the draws, and the state, it would have seen. The state is
// read in place (generator_layout.hpp) or through getstate()/setstate();
// the draws themselves are draws.hpp's.
#pragma once

#include "common/ref.hpp"
#include "strategy/wheel/draws.hpp"
#include "strategy/wheel/mt19937.hpp"

#include <cstdint>

namespace qv::wheel {

// Captures the stock generator's pieces (the shared instance's class and its
// methods as the random module defines them), checks how its state can be
// reached and chooses the draws' variant. Called once, when the strategy
// module is initialised.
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

// The state of the shared instance held natively while native code draws.
class HostWheel {
public:
    explicit HostWheel(PyObject* generator);  // reads the state
    // A wheel of its own on a copy of a state, for a thread that never runs
    // host code: it touches no host object, never comes to a checkpoint
    // (its spins until one are all but endless) and writes nothing back.
    explicit HostWheel(const Mt19937& state) noexcept;
    HostWheel(const HostWheel&) = delete;
    HostWheel& operator=(const HostWheel&) = delete;
    ~HostWheel();  // writes it back if still held, keeping any error set

    bool held() const noexcept { return held_; }
    // The next draw of randint(0, 36).
    Entry draw() noexcept { return draws_.next(words_); }
    int draw_number() noexcept { return entry_number(draw()); }
    // The draws in bulk, as Draws offers them.
    const Entry* pending() noexcept { return draws_.pending(words_); }
    const Entry* pending_end() const noexcept { return draws_.end(); }
    void taken_to(const Entry* p) noexcept { draws_.taken_to(p); }
    // Their runs, as Draws offers them, where they pay.
    bool runs_pay() const noexcept { return draws_variant().runs_pay; }
    const Entry* begin() const noexcept { return draws_.begin(); }
    const Entry* cursor() const noexcept { return draws_.cursor(); }
    Run* runs_from(const Entry* p, int cap) noexcept { return draws_.runs_from(p, cap); }
    Run* mark_runs(int bound, Run mark) noexcept { return draws_.mark_runs(bound, mark); }
    void unmark() noexcept { draws_.unmark(); }

    // The held state after the draws taken so far, and setting it (the
    // draws go on from `s`, which the host sees when the state goes back).
    void read_state(Mt19937& out) const noexcept;
    void write_state(const Mt19937& s) noexcept;
    // A position in the stream: the words taken since this wheel was made,
    // plus the index it was made at (with no host draws in between).
    std::int64_t position() const noexcept { return draws_.twists() * block_words + draws_.index(); }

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
    std::int64_t checkpoints() const noexcept { return checkpoints_; }

    // The spins that may still run before the next checkpoint, shared by the
    // plays of one call; checkpoint() starts the count again.
    std::int64_t spins_until_checkpoint() const noexcept { return until_checkpoint_; }
    void set_spins_until_checkpoint(std::int64_t spins) noexcept { until_checkpoint_ = spins; }
    // Counts one spin: whether a checkpoint is due before it.
    bool checkpoint_due() noexcept { return --until_checkpoint_ <= 0; }

private:
    // How many spins may run between two checkpoints.
    std::int64_t interval() const noexcept;

    Ref generator_;  // the shared instance
    void load_state();
    // Writes the state, with the index the draws taken so far left, back.
    void store_state();

    Access access_;          // as chosen when the state was read
    Mt19937 copy_;           // the state, for the tuple access
    std::uint32_t* words_;   // the words drawn from: the object's own (direct) or copy_'s
    Draws draws_;
    bool held_ = false;
    std::int64_t checkpoints_ = 0;
    std::int64_t until_checkpoint_ = 0;
};

}  // namespace qv::wheel

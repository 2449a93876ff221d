#include "strategy/hand_off.hpp"

namespace qv {

bool carry_on(wheel::HostWheel& w, const NativeArgs& a, Next next, NativeState s) {
    if (next == Next::native) {
        switch (native_spins(w, a, s)) {
            case Ended::reached: return true;
            case Ended::missed: return false;
            case Ended::out_of_range:
            case Ended::not_stock: break;
        }
    }
    // The host path draws through random.randint, so the wheel is released before its first draw.
    w.release();
    return finish_on_host(a.host, s.balance.to_host(), s.bet.to_host(), s.at);
}

bool finish_in_cents(wheel::HostWheel& w, const NativeArgs& a, CentsPlays& cents, CentsPlays::Stop stop,
                     long reached) {
    for (;;) {
        switch (stop) {
            case CentsPlays::Stop::done: return reached != 0;
            case CentsPlays::Stop::handed_on: return carry_on(w, a, Next::native, cents.hand_over());
            case CentsPlays::Stop::checkpoint:
                // A failed checkpoint skips the native path, which would draw from the same wheel.
                if (!w.checkpoint()) return carry_on(w, a, Next::host, cents.hand_over());
                break;
        }
        long ended = 0;
        reached = 0;
        stop = cents.play(w, 1, ended, reached);
    }
}

namespace {

// The last single play's prepared levels, one per thread: the next with the
// same amounts plays on them. Busy while a play runs, so that a play started
// from its checkpoint (by a signal handler) prepares levels of its own.
struct LastPlays {
    CentsPlays cents;
    NativeArgs args{};
    bool known = false;    // `args` were prepared (for steps or not)
    bool for_steps = false;
    bool busy = false;
};
thread_local LastPlays last_plays;

class Busy {
public:
    explicit Busy(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~Busy() { flag_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    bool& flag_;
};

bool play_in(wheel::HostWheel& w, const NativeArgs& a, CentsPlays& cents) {
    long ended = 0, reached = 0;
    const CentsPlays::Stop stop = cents.play(w, 1, ended, reached);
    return finish_in_cents(w, a, cents, stop, reached);
}

}  // namespace

bool play_one(wheel::HostWheel& w, const NativeArgs& a) {
    LastPlays& last = last_plays;
    if (last.busy) {
        CentsPlays cents;
        return cents.prepare(a) ? play_in(w, a, cents) : native_play(w, a);
    }
    const Busy busy(last.busy);
    if (last.known && same_amounts(last.args, a)) {
        if (!last.for_steps) return native_play(w, a);
        last.cents.prepare_again(a);
    } else {
        last.known = false;
        last.args = a;
        last.for_steps = last.cents.prepare(a);
        if (!last.for_steps) {
            last.known = true;
            return native_play(w, a);
        }
    }
    // Known again only once the play has ended normally: a play that threw
    // (Ctrl+C at a checkpoint, memory) may have left its levels half set up.
    last.known = false;
    const bool reached = play_in(w, a, last.cents);
    last.known = true;
    return reached;
}

void NativeRuns::play(wheel::HostWheel& w, long runs, long& run, long& result) {
    if (!prepared_) {
        prepared_ = true;
        cents_ = std::make_unique<CentsPlays>();
        if (!cents_->prepare(a_)) cents_.reset();
    }
    if (!cents_) {
        result += native_play(w, a_);
        ++run;
        return;
    }
    long ended = 0, reached = 0;
    const CentsPlays::Stop stop = cents_->play(w, runs - run, ended, reached);
    run += ended;
    result += reached;
    if (stop == CentsPlays::Stop::done) return;
    // The play in progress ends on its own: after a checkpoint the
    // namespace is looked at again before the next run.
    result += finish_in_cents(w, a_, *cents_, stop, 0);
    ++run;
}

bool native_play(wheel::HostWheel& w, const NativeArgs& a) {
    NativeState s;
    if (!native_opening(a, s)) {
        // Without a native opening there is no state to carry over, so the host starts from the
        // arguments.
        w.release();
        return play_on_host(a.host);
    }
    return carry_on(w, a, Next::native, s);
}

}  // namespace qv

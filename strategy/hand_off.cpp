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
                if (!w.checkpoint()) return carry_on(w, a, Next::host, cents.hand_over());
                break;
        }
        long ended = 0;
        reached = 0;
        stop = cents.play(w, 1, ended, reached);
    }
}

bool play_one(wheel::HostWheel& w, const NativeArgs& a) {
    CentsPlays cents;
    if (!cents.prepare(a)) return native_play(w, a);
    long ended = 0, reached = 0;
    const CentsPlays::Stop stop = cents.play(w, 1, ended, reached);
    return finish_in_cents(w, a, cents, stop, reached);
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
        w.release();
        return play_on_host(a.host);
    }
    return carry_on(w, a, Next::native, s);
}

}  // namespace qv

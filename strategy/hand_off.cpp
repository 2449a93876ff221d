/*
 * Moves a play down from whole steps to native amounts to host amounts, never back up. Each move
 * carries the balance, bet and next step, so no spin is lost or made twice.
 */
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

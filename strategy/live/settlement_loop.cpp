// The settlement loop: every pass runs the continuation test, the betting
// round, the settlement half and a one-second pause.
#include "common/call.hpp"
#include "host/rotavo.hpp"
#include "host/services.hpp"
#include "strategy/live/session_state.hpp"

namespace qv::live {

namespace {

// The play window with the coming bet, then the table's limit for the zero
// stake, asked afresh at every test.
bool play_goes_on(const Session& s) {
    if (!rule::window_open(s.balance, s.bet_amount, s.initial_balance, s.goal, s.max_loss)) return false;
    Ref limit = host::rotavo::max_bet_zero(s.args.casino, s.args.table);
    return compare(rule::zero_stake(s.bet_amount).get(), limit.get(), Py_LE);
}

// La Partage tables are asked for on every miss. A refund only applies to a
// zero, and zero is a covered number, settled as a hit: on a miss nothing is
// refunded, so only the question is put to the table.
void ask_la_partage(const Session& s) {
    Ref tables = host::rotavo::la_partage_tables();
    check(PySequence_Contains(tables.get(), s.args.table));
}

// Once betting on the spin has closed and the table takes bets again, the
// spin's number is known: read it and settle it.
void settlement_half(Session& s) {
    if (!host::rotavo::bet_time_closed(s.args.casino, s.args.table, s.number.get())) return;
    if (!host::rotavo::can_I_bet(s.args.casino, s.args.table, s.number.get())) return;

    s.spin += 1;
    s.result = host::rotavo::result_check(s.args.casino, s.args.table);
    const rule::Hit hit = host_hit_of(*s.groups, s.result.get());
    s.repeat = hit == rule::Hit::miss;
    rule::settle(s.balance, s.bet_amount, hit, s.base_unit);
    if (hit == rule::Hit::miss) ask_la_partage(s);
}

}  // namespace

void settlement_loop(Session& s) {
    while (play_goes_on(s)) {
        check_interrupt();
        betting_round(s);
        settlement_half(s);
        host::sleep(integer(1).get());
        s.just_start = false;
    }
}

}  // namespace qv::live

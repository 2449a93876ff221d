// The close of a live session: the last point of the balance curve, the
// outcome, and the report handed to the automation module.
#include "common/call.hpp"
#include "host/rotavo.hpp"
#include "host/services.hpp"
#include "strategy/live/session_state.hpp"

namespace qv::live {

namespace {

// The sender of the report e-mail: QUORVEX_FROM_ADDR, or this address when
// the variable is unset or empty.
constexpr const char* default_from_addr = "reports@quorvex.invalid";

Ref sender_address() {
    Ref configured = host::environment("QUORVEX_FROM_ADDR");
    if (configured.get() != Py_None && truthy(configured.get())) return configured;
    return text(default_from_addr);
}

// "Won", "Lost", "Table Limit" or "Tied", the first that applies. The table
// limit is asked for only when neither of the first two applies.
Ref outcome(const Session& s) {
    if (rule::goal_reached(s.balance, s.initial_balance, s.goal)) return text("Won");
    const bool loss_limit =
        lt(s.balance, plus(minus(s.initial_balance, s.max_loss), s.bet_amount)) &&
        compare(s.balance.get(), s.args.initial_balance, Py_NE);
    if (loss_limit) return text("Lost");
    Ref limit = host::rotavo::max_bet_zero(s.args.casino, s.args.table);
    if (compare(rule::zero_stake(s.bet_amount).get(), limit.get(), Py_GT)) return text("Table Limit");
    return text("Tied");
}

// The whole seconds since the start, the fraction cut off, as a host integer
// (of any size: a host clock may be far off).
Ref elapsed_seconds(const Session& s) {
    Ref end = host::time_now();
    Ref elapsed = own(PyNumber_Subtract(end.get(), s.start.get()));
    return own(PyNumber_Long(elapsed.get()));
}

}  // namespace

void close_session(Session& s) {
    append(s.spins.get(), integer(s.spin - 1).get());
    append(s.balances.get(), s.balance.get());
    if (live_stats_on(s)) {
        host::LiveGraph& graph = opened_graph(s);
        graph.update_graph(strategy_text(), s.spins.get(), s.balances.get(), integer(0).get());
        graph.keep_alive();
    }

    s.result = outcome(s);
    Ref total_time = host::rotavo::format_time(elapsed_seconds(s).get());
    Ref formatted_date = host::today_text("%d/%m/%Y");

    host::rotavo::save_balance(s.spins.get());
    host::rotavo::save_balance(s.balances.get());

    Ref record = new_list();
    for (PyObject* value : {formatted_date.get(), s.args.casino, strategy_text(), s.args.base_unit,
                            s.args.initial_balance, s.args.goal, s.balance.get(), s.result.get(),
                            total_time.get()})
        append(record.get(), value);
    host::rotavo::save_data(record.get());

    Ref from_addr = sender_address();
    host::rotavo::send_email({s.args.casino, s.args.table, s.args.to_addr, s.result.get(),
                              s.args.currency, s.args.base_unit, s.args.initial_balance,
                              s.balance.get(), s.args.goal, total_time.get(), strategy_text(),
                              from_addr.get()});

    if (live_stats_on(s)) opened_graph(s).run();
}

}  // namespace qv::live

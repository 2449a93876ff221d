// The state of one live session, shared by its four steps: set-up, the
// betting round, the settlement loop and the close. It lives on the stack of
// one Quorvex_Strategy call; nothing of it survives the call.
#pragma once

#include "host/live_graph.hpp"
#include "strategy/host_amount.hpp"
#include "strategy/live/session.hpp"
#include "strategy/number_groups.hpp"
#include "strategy/rule.hpp"

#include <optional>

namespace qv::live {

// The strategy name the graph and the report carry.
inline constexpr const char* strategy_name = "Quorvex";

struct Session {
    explicit Session(const SessionArgs& a)
        : args(a),
          base_unit(HostAmount::of(a.base_unit)),
          initial_balance(HostAmount::of(a.initial_balance)),
          goal(HostAmount::of(a.goal)),
          max_loss(HostAmount::of(a.max_loss)),
          balance(HostAmount::of(Py_None)),
          bet_amount(HostAmount::of(Py_None)) {}

    SessionArgs args;  // casino, table, currency, to_addr, version pass through unchanged
    HostAmount base_unit;
    HostAmount initial_balance;
    HostAmount goal;
    HostAmount max_loss;

    Ref start;                  // the clock reading at the start of the call
    Ref number;                 // the variant key once set-up has chosen the variant
    rule::Variant variant = rule::Variant::low;
    const HostGroups* groups = nullptr;

    HostAmount balance;         // the session's own running balance, never read from the table
    HostAmount bet_amount;      // the amount of the next bet
    Ref spins;                  // x values of the balance curve
    Ref balances;               // y values of the balance curve
    long long spin = 1;         // one more than the number of settled spins
    Ref result;                 // the last winning number; the outcome at the close

    bool just_start = true;     // until the end of the first pass of the loop
    bool repeat = false;        // the next bet repeats and doubles the last layout
    bool mute_called = false;
    bool message_told = false;

    std::optional<host::LiveGraph> live_graph;  // opened at set-up when liveStats was on then
};

// liveStats tested for truth now: each step tests it at the moment it would
// use the graph, as a host's own switch is read, so a switch that changes
// (or whose truth test fails) during the session is met where it is used.
bool live_stats_on(const Session& s);

// The graph set-up opened; a switch that was off then and is on now finds
// none, and the session ends as a host's own code would, with
// UnboundLocalError naming live_graph.
host::LiveGraph& opened_graph(Session& s);

// set_up.cpp: the start time, the variant, the number groups, the initial
// state, the light-table wait and the live graph.
void set_up(Session& s, PyObject* module);

// betting_round.cpp: one betting round (gate, curve point, graph, layout,
// bookkeeping).
void betting_round(Session& s);

// settlement_loop.cpp: passes of betting round, settlement half and pause
// until the continuation test fails.
void settlement_loop(Session& s);

// close.cpp: the last curve point, the outcome, the stored report and the
// e-mail, then the graph window's run.
void close_session(Session& s);

// The strategy name as a host text (interned once).
PyObject* strategy_text();

}  // namespace qv::live

// Set-up of a live session: everything that happens before the first pass
// of the settlement loop.
#include "common/call.hpp"
#include "host/rotavo.hpp"
#include "host/services.hpp"
#include "strategy/live/session_state.hpp"
#include "strategy/settings.hpp"

namespace qv::live {

namespace {

// The variant from the settings file the front end saved (for `number` 0),
// else from `number`: an option text becomes its variant key; a key is taken
// as it is.
Ref variant_key(PyObject* module, PyObject* number, bool from_settings) {
    static const Name low_option{"Quorvex on Low"};
    static const Name high_option{"Quorvex on High"};
    static const Name low{"low"};
    static const Name high{"high"};

    Ref key = from_settings ? take_settings_option(module) : Ref::borrow(number);
    if (compare(key.get(), low_option.get(), Py_EQ)) {
        key = Ref::borrow(low.get());
    } else if (compare(key.get(), high_option.get(), Py_EQ)) {
        key = Ref::borrow(high.get());
    }
    return key;
}

// The number groups of the variant key. Any other value leaves the groups
// without a value, and the session ends as the host ends a function that
// reads a local it never assigned.
void choose_groups(Session& s) {
    static const Name low{"low"};
    static const Name high{"high"};
    if (compare(s.number.get(), low.get(), Py_EQ)) {
        s.variant = rule::Variant::low;
    } else if (compare(s.number.get(), high.get(), Py_EQ)) {
        s.variant = rule::Variant::high;
    } else {
        raise(PyExc_UnboundLocalError,
              "cannot access local variable 'winning_numbers_0' where it is not associated "
              "with a value");
    }
    s.groups = &host_groups(s.variant);
}

// A bet of 0 or less never moves the balance towards either bound of the
// play window: once the window is open, it would never close.
void refuse_endless_play(const Session& s) {
    if (gt(s.bet_amount, HostAmount(integer(0)))) return;
    if (!rule::window_open(s.balance, s.bet_amount, s.initial_balance, s.goal, s.max_loss)) return;
    raise_format(PyExc_ValueError,
                 "base_unit gives an opening bet of %R (20 base units rounded to two decimals); "
                 "it must be above 0, or the session never ends",
                 s.bet_amount.get());
}

// While the table is a light table: mute it once, speak the message twice,
// seven seconds apart, once; then ask again at once.
void wait_out_light_table(Session& s) {
    PyObject* casino = s.args.casino;
    PyObject* table = s.args.table;
    while (host::rotavo::is_light(casino, table)) {
        check_interrupt();
        if (!s.mute_called) {
            host::rotavo::mute(casino, table);
            s.mute_called = true;
        }
        if (!s.message_told) {
            host::rotavo::speak_message();
            host::sleep(integer(7).get());
            host::rotavo::speak_message();
            s.message_told = true;
        }
    }
}

// The graph opens with one point: x 0, the starting balance as passed (not
// rounded), no bet yet.
void open_live_graph(Session& s) {
    s.live_graph.emplace(strategy_text(), s.args.initial_balance);
    Ref xs = new_list();
    append(xs.get(), integer(0).get());
    Ref ys = new_list();
    append(ys.get(), s.args.initial_balance);
    s.live_graph->update_graph(strategy_text(), xs.get(), ys.get(), integer(0).get());
    s.live_graph->keep_alive();
}

// The starting balance and the opening bet, and the refusal of a session
// whose play would never end.
void set_amounts(Session& s) {
    s.balance = round2(s.initial_balance);
    s.bet_amount = rule::opening_bet(s.base_unit);
    refuse_endless_play(s);
}

}  // namespace

void set_up(Session& s, PyObject* module) {
    s.start = host::time_now();
    // A session that takes its variant from the settings file empties the
    // file. What may refuse the session whatever the variant is checked
    // before, so that a refused session leaves the user's selection there.
    const bool from_settings = compare(s.args.number, integer(0).get(), Py_EQ);
    if (from_settings) set_amounts(s);
    s.number = variant_key(module, s.args.number, from_settings);
    choose_groups(s);

    if (!from_settings) set_amounts(s);
    s.spins = new_list();
    s.balances = new_list();
    s.spin = 1;
    s.just_start = true;
    s.repeat = false;
    s.mute_called = false;
    s.message_told = false;

    wait_out_light_table(s);
    if (live_stats_on(s)) open_live_graph(s);
}

bool live_stats_on(const Session& s) { return truthy(s.args.liveStats); }

host::LiveGraph& opened_graph(Session& s) {
    if (!s.live_graph)
        raise(PyExc_UnboundLocalError,
              "cannot access local variable 'live_graph' where it is not associated with a value");
    return *s.live_graph;
}

}  // namespace qv::live

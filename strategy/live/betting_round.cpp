// The betting round: the first half of every pass of the settlement loop.
// When the table takes bets it records a point of the balance curve, puts
// the bet layout on the table and takes the bet off the balance.
#include "common/call.hpp"
#include "host/rotavo.hpp"
#include "host/services.hpp"
#include "strategy/live/session_state.hpp"

#include <utility>

namespace qv::live {

namespace {

enum class Stake { zero, six_line, half };

// One chip on the stake's position of the variant.
void click_stake(const Session& s, Stake stake) {
    PyObject* casino = s.args.casino;
    PyObject* table = s.args.table;
    const rule::Groups g = rule::groups(s.variant);
    switch (stake) {
        case Stake::zero: host::rotavo::click_on_number(casino, table, 0); break;
        case Stake::six_line: host::rotavo::click_on_six(casino, table, g.six_line_index); break;
        case Stake::half:
            if (g.first_half) {
                host::rotavo::click_on_first_half(casino, table);
            } else {
                host::rotavo::click_on_second_half(casino, table);
            }
            break;
    }
}

// `chip, count = entry`, with the host's unpacking errors.
std::pair<Ref, Ref> unpack_pair(PyObject* entry) {
    Ref items = Ref::steal(PyObject_GetIter(entry));
    if (!items) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_error();
        PyErr_Clear();
        raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(entry)->tp_name);
    }
    Ref first = Ref::steal(PyIter_Next(items.get()));
    if (!first) {
        if (PyErr_Occurred()) throw_error();
        raise(PyExc_ValueError, "not enough values to unpack (expected 2, got 0)");
    }
    Ref second = Ref::steal(PyIter_Next(items.get()));
    if (!second) {
        if (PyErr_Occurred()) throw_error();
        raise(PyExc_ValueError, "not enough values to unpack (expected 2, got 1)");
    }
    Ref third = Ref::steal(PyIter_Next(items.get()));
    if (third) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (PyErr_Occurred()) throw_error();
    return {std::move(first), std::move(second)};
}

// The chips of one stake: for each entry of the automation module's chip
// combination, in its order, select the chip and click it `count` times.
// The clicks run over the host's range(count), so a count that is not an
// integer fails as the host fails, and a huge one can be stopped by Ctrl+C.
void place_stake(const Session& s, Stake stake, const HostAmount& amount) {
    static const Name items_name{"items"};
    Ref combination = host::rotavo::find_best_combination(s.args.casino, s.args.table, s.args.currency,
                                                          amount.get(), s.args.version);
    Ref entries = call_method(combination.get(), items_name);
    Ref walk = own(PyObject_GetIter(entries.get()));
    while (Ref entry = Ref::steal(PyIter_Next(walk.get()))) {
        check_interrupt();  // the entries may never run out, each with no click
        auto [chip, count] = unpack_pair(entry.get());
        host::rotavo::click_at_base_unit(s.args.casino, s.args.table, s.args.currency, chip.get(),
                                         s.balance.get(), s.args.initial_balance, s.args.version);
        Ref clicks = own(PyObject_GetIter(call(reinterpret_cast<PyObject*>(&PyRange_Type), count).get()));
        while (Ref click = Ref::steal(PyIter_Next(clicks.get()))) {
            check_interrupt();
            click_stake(s, stake);
        }
        if (PyErr_Occurred()) throw_error();
    }
    if (PyErr_Occurred()) throw_error();
}

// Zero stake, then six-line stake, then half stake, each made of chips.
void fresh_layout(const Session& s) {
    place_stake(s, Stake::zero, rule::zero_stake(s.bet_amount));
    place_stake(s, Stake::six_line, rule::six_line_stake(s.bet_amount));
    place_stake(s, Stake::half, rule::half_stake(s.bet_amount));
}

// After a miss: the table repeats the last spin's bets and doubles them,
// which is the doubled bet amount.
void repeated_layout(const Session& s) {
    host::rotavo::click_at_repeat(s.args.casino, s.args.table, s.args.initial_balance, s.args.version);
    host::sleep(real(0.3).get());
    host::rotavo::click_at_double(s.args.casino, s.args.table, s.args.initial_balance, s.args.version);
}

}  // namespace

void betting_round(Session& s) {
    if (!host::rotavo::can_I_bet(s.args.casino, s.args.table, s.number.get())) return;

    append(s.spins.get(), integer(s.spin - 1).get());
    append(s.balances.get(), s.balance.get());

    // Set-up has drawn the first point; every later bet refreshes the graph.
    if (!s.just_start && live_stats_on(s)) {
        host::LiveGraph& graph = opened_graph(s);
        graph.update_graph(strategy_text(), s.spins.get(), s.balances.get(),
                           round2(s.bet_amount).get());
        graph.keep_alive();
    }

    if (s.repeat) {
        repeated_layout(s);
    } else {
        fresh_layout(s);
    }
    s.balance = rule::take_bet(s.balance, s.bet_amount);
}

}  // namespace qv::live

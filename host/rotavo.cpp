/*
 * Passes calls on to the Python module that bind() stored, so bind() must have succeeded before
 * the first one. A wrapper keeps its operation's name in a static Name, built on its first call,
 * and goes through invoke; send_email builds its call itself because it passes a keyword. Results
 * are reduced to a bool, handed on as an owned reference, or dropped where only the effect counts.
 */
#include "host/rotavo.hpp"

#include "common/call.hpp"
#include "host/modules.hpp"

namespace qv::host::rotavo {

namespace {

// Rotavo.<operation>(args...), looked up now.
template <class... A>
Ref invoke(const Name& operation, const A&... args) {
    // A temporary argument such as integer(1) lives until the caller's full expression ends, so
    // the reference to it stays valid during the call.
    return call_method(modules().rotavo, operation, args...);
}

}  // namespace

bool is_light(PyObject* casino, PyObject* table) {
    static const Name op{"is_light"};
    // The temporary Ref keeps the result alive while truthy reads it. The answer goes by Python
    // truth, so 0, None or an empty list count as false.
    return truthy(invoke(op, casino, table).get());
}

void mute(PyObject* casino, PyObject* table) {
    static const Name op{"mute"};
    invoke(op, casino, table);
}

void speak_message() {
    static const Name op{"speak_message"};
    invoke(op);
}

Ref max_bet_zero(PyObject* casino, PyObject* table) {
    static const Name op{"max_bets"};
    Ref limits = invoke(op, casino, table);
    Ref zero = integer(0);
    // PyObject_GetItem accepts a list, a tuple or a mapping with the key 0; an empty list sets
    // IndexError. The item is a new reference, so it outlives limits.
    return own(PyObject_GetItem(limits.get(), zero.get()));
}

bool can_I_bet(PyObject* casino, PyObject* table, PyObject* variant) {
    static const Name op{"can_I_bet"};
    return truthy(invoke(op, casino, table, variant).get());
}

bool bet_time_closed(PyObject* casino, PyObject* table, PyObject* variant) {
    static const Name op{"bet_time_closed"};
    return truthy(invoke(op, casino, table, variant).get());
}

Ref find_best_combination(PyObject* casino, PyObject* table, PyObject* currency, PyObject* amount,
                          PyObject* version) {
    static const Name op{"find_best_combination"};
    return invoke(op, casino, table, currency, amount, version);
}

void click_at_base_unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* chip,
                        PyObject* balance, PyObject* initial_balance, PyObject* version) {
    static const Name op{"click_at_base_unit"};
    invoke(op, casino, table, currency, chip, balance, initial_balance, version);
}

void click_on_number(PyObject* casino, PyObject* table, long number) {
    static const Name op{"click_on_number"};
    // The number is passed on with no range check here, so the caller must give one that the
    // module accepts.
    invoke(op, casino, table, integer(number));
}

void click_on_six(PyObject* casino, PyObject* table, long six_line) {
    static const Name op{"click_on_six"};
    invoke(op, casino, table, integer(six_line));
}

void click_on_first_half(PyObject* casino, PyObject* table) {
    static const Name op{"click_on_first_half"};
    invoke(op, casino, table);
}

void click_on_second_half(PyObject* casino, PyObject* table) {
    static const Name op{"click_on_second_half"};
    invoke(op, casino, table);
}

void click_at_repeat(PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version) {
    static const Name op{"click_at_repeat"};
    invoke(op, casino, table, initial_balance, version);
}

void click_at_double(PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version) {
    static const Name op{"click_at_double"};
    invoke(op, casino, table, initial_balance, version);
}

Ref result_check(PyObject* casino, PyObject* table) {
    static const Name op{"result_check"};
    // The third argument is fixed at 1; callers of this wrapper cannot choose it.
    return invoke(op, casino, table, integer(1));
}

Ref la_partage_tables() {
    static const Name op{"la_partage_tables"};
    return invoke(op);
}

Ref format_time(PyObject* seconds) {
    static const Name op{"format_time"};
    return invoke(op, seconds);
}

void save_balance(PyObject* values) {
    static const Name op{"save_balance"};
    invoke(op, values);
}

void save_data(PyObject* record) {
    static const Name op{"save_data"};
    invoke(op, record);
}

void send_email(const Report& r) {
    static const Name op{"send_email"};
    static const Name from_addr{"from_addr"};
    Ref send = attr(modules().rotavo, op);
    // The names in kwnames belong to the last entries of the argument list: with one name, the
    // first eleven values go by position and the twelfth as from_addr.
    Ref kwnames = own(PyTuple_Pack(1, from_addr.get()));
    // Report holds plain pointers and owns nothing, so the caller keeps the objects alive until
    // this returns. A new positional value must go before from_addr, which has to stay last.
    call_with_keywords(send.get(),
                       {r.casino, r.table, r.to_addr, r.outcome, r.currency, r.base_unit,
                        r.initial_balance, r.balance, r.goal, r.total_time, r.strategy, r.from_addr},
                       kwnames.get());
}

Ref get_base_units(PyObject* casino, PyObject* table, PyObject* currency) {
    static const Name op{"get_base_units"};
    return invoke(op, casino, table, currency);
}

}  // namespace qv::host::rotavo

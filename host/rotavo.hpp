// One typed call per operation of the host's table automation module
// `Rotavo`. Each operation is looked up by name on the module at the moment
// of the call, so a host (or a test) that replaces one sees it used. Every
// call throws PyErrOccurred with the host's error when the operation fails.
#pragma once

#include "common/ref.hpp"

namespace qv::host::rotavo {

bool is_light(PyObject* casino, PyObject* table);
void mute(PyObject* casino, PyObject* table);
void speak_message();
// The limit for the zero stake: element 0 of max_bets(casino, table).
Ref max_bet_zero(PyObject* casino, PyObject* table);
bool can_I_bet(PyObject* casino, PyObject* table, PyObject* variant);
bool bet_time_closed(PyObject* casino, PyObject* table, PyObject* variant);
Ref find_best_combination(PyObject* casino, PyObject* table, PyObject* currency, PyObject* amount,
                          PyObject* version);
void click_at_base_unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* chip,
                        PyObject* balance, PyObject* initial_balance, PyObject* version);
void click_on_number(PyObject* casino, PyObject* table, long number);
void click_on_six(PyObject* casino, PyObject* table, long six_line);
void click_on_first_half(PyObject* casino, PyObject* table);
void click_on_second_half(PyObject* casino, PyObject* table);
void click_at_repeat(PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version);
void click_at_double(PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version);
// The winning number of the last spin, as the module reads it (any value).
Ref result_check(PyObject* casino, PyObject* table);
Ref la_partage_tables();
Ref format_time(PyObject* seconds);  // seconds: a host integer
void save_balance(PyObject* values);
void save_data(PyObject* record);

struct Report {
    PyObject* casino;
    PyObject* table;
    PyObject* to_addr;
    PyObject* outcome;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* initial_balance;
    PyObject* balance;
    PyObject* goal;
    PyObject* total_time;
    PyObject* strategy;
    PyObject* from_addr;
};
void send_email(const Report& report);

Ref get_base_units(PyObject* casino, PyObject* table, PyObject* currency);

}  // namespace qv::host::rotavo

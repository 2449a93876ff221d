"""Recording stand-in of the host's table automation module.

Each operation records its call in `recorder.calls` and answers from
`recorder.answers` (see recorder.py), or with the default given here.
"""

from recorder import record


def is_light(casino, table):
    return record("is_light", False, casino, table)


def mute(casino, table):
    return record("mute", None, casino, table)


def speak_message():
    return record("speak_message", None)


def max_bets(casino, table):
    return record("max_bets", [1000], casino, table)


def can_I_bet(casino, table, variant):
    return record("can_I_bet", True, casino, table, variant)


def bet_time_closed(casino, table, variant):
    return record("bet_time_closed", True, casino, table, variant)


def find_best_combination(casino, table, currency, amount, version):
    return record("find_best_combination", {amount: 1}, casino, table, currency, amount, version)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    return record("click_at_base_unit", None, casino, table, currency, chip, balance,
                  initial_balance, version)


def click_on_number(casino, table, number):
    return record("click_on_number", None, casino, table, number)


def click_on_six(casino, table, six_line):
    return record("click_on_six", None, casino, table, six_line)


def click_on_first_half(casino, table):
    return record("click_on_first_half", None, casino, table)


def click_on_second_half(casino, table):
    return record("click_on_second_half", None, casino, table)


def click_at_repeat(casino, table, initial_balance, version):
    return record("click_at_repeat", None, casino, table, initial_balance, version)


def click_at_double(casino, table, initial_balance, version):
    return record("click_at_double", None, casino, table, initial_balance, version)


def result_check(casino, table, attempt):
    return record("result_check", 7, casino, table, attempt)


def la_partage_tables():
    return record("la_partage_tables", [])


def format_time(seconds):
    return record("format_time", f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}",
                  seconds)


def save_balance(values):
    return record("save_balance", None, values)


def save_data(record_values):
    return record("save_data", None, record_values)


def send_email(*args, **kwargs):
    return record("send_email", None, *args, **kwargs)


def get_base_units(casino, table, currency):
    return record("get_base_units", [0.1, 0.5, 1], casino, table, currency)

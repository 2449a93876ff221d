"""The virtual table in the place of the host's automation module `Rotavo`.

The strategy module imports `Rotavo` by name and looks every operation up on
it at the moment of the call; this module forwards each operation to the
table in use (see `use`), a `virtual_table.VirtualTable`.
"""

from virtual_table import VirtualTable

OPERATIONS = (
    "is_light", "mute", "speak_message", "max_bets", "can_I_bet", "bet_time_closed",
    "find_best_combination", "click_at_base_unit", "click_on_number", "click_on_six",
    "click_on_first_half", "click_on_second_half", "click_at_repeat", "click_at_double",
    "result_check", "la_partage_tables", "format_time", "save_balance", "save_data",
    "send_email", "get_base_units",
)

table = None


def use(virtual_table):
    """Makes `virtual_table` the table every operation goes to; returns it."""
    global table
    table = virtual_table
    return virtual_table


def _forward(name):
    def operation(*args, **kwargs):
        if table is None:
            use(VirtualTable())
        return getattr(table, name)(*args, **kwargs)

    operation.__name__ = operation.__qualname__ = name
    return operation


for _name in OPERATIONS:
    globals()[_name] = _forward(_name)
del _name

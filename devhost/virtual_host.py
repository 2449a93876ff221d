"""The virtual host's one set-up, shared by the demo and the page's sessions.

`set_up` builds the virtual table of a session and points devhost's
stand-ins for the host's modules at it: Rotavo plays on the table,
Live_Graph draws with every detail the host's calls do not tell it (goal,
loss limit, variant, opening bet, currency, base unit, seed, table limit,
outcome). Both callers get the same record (sessions.csv with its loss
limit) and the same picture.

A session's files share one number: the first NNN for which none of
live_graph_NNN.png, balance_curve_NNN.csv and report_NNN.eml exists, so a
session that stopped before storing anything (and left only its graph)
never lends its number to the next one's curve and e-mail.
"""

import os

import Live_Graph
import Rotavo
from virtual_table import VirtualTable

CURRENCY = "EUR"
NUMBERED = ("live_graph_{:03d}.png", "balance_curve_{:03d}.csv", "report_{:03d}.eml")


def free_number(folder):
    """The first session number none of whose files exists in `folder`."""
    n = 1
    while any(os.path.exists(os.path.join(folder, name.format(n))) for name in NUMBERED):
        n += 1
    return n


def set_up(*, seed, variant, base_unit, balance, goal, max_loss, table_limit, output,
           light_answers=1, report=None, wrap=None):
    """The session's VirtualTable, in use as Rotavo (through `wrap(table)`
    when given) with Live_Graph drawing into `output`."""
    os.makedirs(output, exist_ok=True)
    number = free_number(output)
    table = VirtualTable(seed=seed, base_unit=base_unit, balance=balance, currency=CURRENCY,
                         table_limit=table_limit, output_folder=output,
                         light_answers=light_answers, report=report, max_loss=max_loss,
                         number=number)
    Rotavo.use(table if wrap is None else wrap(table))
    Live_Graph.output_folder = output
    Live_Graph.number = number
    Live_Graph.details = {
        "goal": goal, "max_loss": max_loss, "variant": variant.capitalize(),
        "opening_bet": round(20 * base_unit, 2), "currency": CURRENCY,
        "base_unit": base_unit, "seed": seed, "table_limit": table_limit,
        "outcome": lambda: table.records[-1][7] if table.records else table.ended_as,
    }
    return table

"""The exact odds the page shows beside its form, from quorvex_odds.

`exact_odds` is the one place where the page's server reads quorvex_odds:
it turns a result into plain JSON-ready figures, so that the page does not
depend on the module's result type.
"""

import quorvex_odds

PLAYS = 10000  # behind every Quorvex_Percentage


def exact_odds(base_unit, initial_balance, goal, max_loss, table_limit=None):
    """{"chances": {outcome: 0..1}, "expected_gain", "expected_spins", "states"}
    of one play; without a table limit, "Won" is the simulator's chance of "yes".
    Raises ValueError (or TypeError) for amounts the module refuses."""
    odds = quorvex_odds.odds(base_unit, initial_balance, goal, max_loss, table_limit)
    return {"chances": dict(odds.chances()), "expected_gain": odds.expected_gain,
            "expected_spins": odds.expected_spins, "states": odds.states}


def estimate_band(chance):
    """(low, high): where 95% of estimates from PLAYS plays fall, about `chance`."""
    return quorvex_odds.estimate_band(chance, PLAYS)

"""Exact odds of the Quorvex strategy: the chance of every session outcome,
without sampling noise.

A play of the rule is a finite absorbing Markov chain over (balance, bet)
states. The chain is built natively on the simulator's exact amounts, so its
states and steps are exactly the host's arithmetic, and solved natively by
Gaussian elimination, without the interpreter lock and stopped by Ctrl+C:

    import quorvex_odds
    o = quorvex_odds.odds(1, 1000, 50, 500)                  # the simulator's rule
    o.won, o.expected_final_balance, o.expected_spins, o.states
    o = quorvex_odds.odds(1, 1000, 50, 500, table_limit=5)   # a live session's
    o.chances()     # {"Won": ..., "Lost": ..., "Table Limit": ..., "Tied": ...}
    quorvex_odds.rank([0.1, 0.5, 1], 200, 25, 160, table_limit=1)  # best base unit first
    quorvex_odds.choice_map(0.5, 200, goals, max_losses, 100)      # chance per goal x loss limit

This module is a companion of the plug-in for the host's developers and
players; the host never imports it, and it imports none of the host's modules.
"""

# The native part first: it refuses a second interpreter of the process
# before numpy is loaded there, which would leave numpy unloadable in every
# other interpreter for the rest of the process.
from . import _chain  # noqa: F401
from ._version import __version__
from .chain import NUMBERS_PER_WAY, OUTCOMES, STATE_LIMIT, WAYS, Chain, chain
from .solve import SOLVE_MEMORY_LIMIT, Odds, estimate_band, odds
from .advice import Candidate, ChoiceMap, choice_map, rank, spread

__all__ = ["__version__", "Candidate", "Chain", "ChoiceMap", "NUMBERS_PER_WAY", "OUTCOMES", "Odds", "SOLVE_MEMORY_LIMIT",
           "STATE_LIMIT", "WAYS", "chain", "choice_map", "estimate_band", "odds", "rank", "spread"]

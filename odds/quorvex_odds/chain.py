"""The rule's absorbing Markov chain as numpy arrays.

`chain(...)` builds it natively (quorvex_odds._chain) on exact amounts: every
(balance, bet) state a play reaches from its opening state, each with the
four ways a spin goes (zero, six-line, half, miss: 1, 6, 18 and 12 of the 37
numbers), and the ends, the states from which no bet is placed, each named
"Won", "Lost", "Table Limit" or "Tied" as the live session's close names it.
A state is its two values: a host integer and a float of the same value go
on alike, so they are one state.
"""

from dataclasses import dataclass

import numpy as np

from . import _chain

OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")
WAYS = ("zero", "six_line", "half", "miss")
NUMBERS_PER_WAY = (1, 6, 18, 12)
STATE_LIMIT: int = _chain.STATE_LIMIT


@dataclass(frozen=True)
class Chain:
    """A chain as built. Targets in `next` are coded: n >= 0 is playing state
    n, n < 0 is end -1 - n; `start` is the opening state in that code."""

    start: int
    next: np.ndarray          # int32, shape (states, 4), by way
    balance: np.ndarray       # float64 per playing state, its exact value
    bet: np.ndarray
    end_balance: np.ndarray   # the same per end
    end_bet: np.ndarray
    end_outcome: np.ndarray   # uint8 index into OUTCOMES

    @property
    def states(self) -> int:
        """The number of playing states."""
        return len(self.balance)

    @property
    def ends(self) -> int:
        return len(self.end_balance)

    def state(self, code: int) -> tuple[float, float]:
        """(balance, bet) of a coded index, as floats."""
        if code >= 0:
            return float(self.balance[code]), float(self.bet[code])
        return float(self.end_balance[-1 - code]), float(self.end_bet[-1 - code])

    def outcome(self, code: int) -> str:
        """The name of end `code` (a negative coded index)."""
        return OUTCOMES[self.end_outcome[-1 - code]]


def chain(base_unit: float, initial_balance: float, goal: float, max_loss: float,
          table_limit: float | None = None, state_limit: int = STATE_LIMIT) -> Chain:
    """The chain of one play. Amounts are host ints or floats (or subclasses
    of them that do arithmetic as int and float do, bool among them) as the
    host passes them to Quorvex_Simulator; `table_limit` (element 0 of the
    table's max_bets) adds the live session's table-limit test. Raises
    ValueError or TypeError, with one line, for what the chain cannot hold
    exactly, for a chain of more than `state_limit` playing states, for a
    table limit that is not a positive number and for an opening bet that is
    not above 0."""
    tables = _chain.build_chain(base_unit, initial_balance, goal, max_loss, table_limit, state_limit)
    return Chain(start=tables.start,
                 next=np.frombuffer(tables.next, dtype=np.int32).reshape(-1, 4),
                 balance=np.frombuffer(tables.balance, dtype=np.float64),
                 bet=np.frombuffer(tables.bet, dtype=np.float64),
                 end_balance=np.frombuffer(tables.end_balance, dtype=np.float64),
                 end_bet=np.frombuffer(tables.end_bet, dtype=np.float64),
                 end_outcome=np.frombuffer(tables.end_outcome, dtype=np.uint8))

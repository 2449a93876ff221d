"""The exact odds of one play, solved natively (quorvex_odds._chain.solve).

With Q the steps between playing states (I - Q is invertible: from every
playing state a run of misses ends the play), the expected visits v of the
playing states solve (I - Q)^T v = e_start, and every figure follows from v:
the chance of each end is the flow into it, the expected number of spins the
sum of v. The native solve makes that system smaller first: the playing
states only a miss reaches, the levels of a run of doubled bets, are folded
into the root their run starts from, and the roots' system is solved by
Gaussian elimination in its profile, keeping only the part of the factor
that is still to be used (odds/profile_solve.hpp). It runs without the
interpreter lock, and Ctrl+C stops it.
"""

from dataclasses import dataclass
from typing import Any

from . import _chain
from .chain import OUTCOMES, STATE_LIMIT

# The most memory (bytes) a solve's storage may take, beside the chain's own
# tables; odds(memory_limit=...) lowers it.
SOLVE_MEMORY_LIMIT: int = _chain.SOLVE_MEMORY_LIMIT


@dataclass(frozen=True)
class Odds:
    """The exact odds of a play. `won`, `lost`, `table_limit` and `tied` are
    the chances of the session outcomes (0 to 1, summing to 1); without a
    table limit `table_limit` is 0 and `won` is the chance that
    Quorvex_Simulator answers "yes"."""

    base_unit: float
    initial_balance: float
    goal: float
    max_loss: float
    max_bet: float | None    # the table limit for the zero stake, or None
    won: float
    lost: float
    table_limit: float
    tied: float
    expected_final_balance: float
    expected_spins: float
    states: int              # playing states
    ends: int                # end states
    roots: int               # the size of the system solved
    solve_bytes: int         # the memory the solve's storage took
    build_seconds: float
    solve_seconds: float

    @property
    def expected_gain(self) -> float:
        """Expected final balance less the starting balance (negative: a loss)."""
        return self.expected_final_balance - self.initial_balance

    def chances(self) -> dict[str, float]:
        """{outcome name: chance}, in the order of OUTCOMES."""
        return dict(zip(OUTCOMES, (self.won, self.lost, self.table_limit, self.tied)))

    def as_json(self) -> dict[str, Any]:
        return {"base_unit": self.base_unit, "initial_balance": self.initial_balance,
                "goal": self.goal, "max_loss": self.max_loss, "max_bet": self.max_bet,
                "won": self.won, "lost": self.lost, "tied": self.tied,
                "table_limit": self.table_limit,
                "expected_final_balance": self.expected_final_balance,
                "expected_gain": self.expected_gain, "expected_spins": self.expected_spins,
                "states": self.states, "ends": self.ends}


def odds(base_unit: float, initial_balance: float, goal: float, max_loss: float,
         table_limit: float | None = None, state_limit: int = STATE_LIMIT,
         memory_limit: int = SOLVE_MEMORY_LIMIT) -> Odds:
    """The exact odds of one play with these amounts (see chain.chain for the
    arguments and the refusals). A solve whose storage would take more than
    `memory_limit` bytes is refused before any of it is taken; one that runs
    out of memory is a MemoryError that says what it was doing."""
    f = _chain.solve(base_unit, initial_balance, goal, max_loss, table_limit, state_limit, memory_limit)
    return Odds(base_unit=base_unit, initial_balance=initial_balance, goal=goal, max_loss=max_loss,
                max_bet=table_limit, won=f.won, lost=f.lost, table_limit=f.table_limit, tied=f.tied,
                expected_final_balance=f.expected_final_balance, expected_spins=f.expected_spins,
                states=f.states, ends=f.ends, roots=f.roots, solve_bytes=f.solve_bytes,
                build_seconds=f.build_seconds, solve_seconds=f.solve_seconds)


def estimate_band(chance: float, plays: int = 10000,
                  z: float = 1.959963984540054) -> tuple[float, float]:
    """The range about `chance` in which a share of `plays` independent plays
    falls 95% of the time (normal approximation of the binomial)."""
    half = z * (chance * (1.0 - chance) / plays) ** 0.5
    return max(0.0, chance - half), min(1.0, chance + half)

"""The exact odds of one play, from its chain, with SciPy's LU solvers.

With Q the steps between playing states (I - Q is invertible: from every
playing state a run of misses ends the play), one sparse LU solve of the
transposed system (I - Q)^T v = e_start gives v, the expected number of visits of each
playing state. Every figure follows from v: the chance of each end is the
flow into it, sum over playing states i of v_i times the step from i to it;
the expected number of spins is the sum of v.

`odds` solves the smaller system of the chain's roots (the native
build_system): the playing states only a miss reaches, the levels of a run of
doubled bets, are folded into the root their run starts from, so v is solved
over the roots and each run's visits, spins and flows are summed natively.
In the roots' order that system is a narrow band, solved natively with
LAPACK's banded LU (gbsv, SciPy's, without the interpreter lock); a band too
wide to store goes to SuperLU.
"""

import time
from dataclasses import dataclass
from typing import Any

import numpy as np
from scipy.sparse import csc_matrix
from scipy.sparse.linalg import splu

from . import _chain
from .chain import NUMBERS_PER_WAY, OUTCOMES, STATE_LIMIT, Chain, chain

# The most numbers the roots' band may take to be solved as a band: past
# it, and with band_limit=0, odds() takes the sparse LU.
BAND_LIMIT: int = _chain.BAND_LIMIT

WHEEL = 37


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
    factor_estimate: float   # the LU factor's estimated size (chain.FACTOR_LIMIT)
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


def end_chances(c: Chain) -> tuple[np.ndarray, np.ndarray]:
    """(chance of each end, expected visits of each playing state)."""
    if c.start < 0:
        chances = np.zeros(c.ends)
        chances[-1 - c.start] = 1.0
        return chances, np.zeros(0)
    n = c.states
    order = elimination_order(c)
    place = np.empty(n, dtype=np.int32)
    place[order] = np.arange(n, dtype=np.int32)
    step = np.array(NUMBERS_PER_WAY, dtype=np.float64) / WHEEL
    rows = np.repeat(np.arange(n, dtype=np.int32), 4)
    targets = c.next.ravel()
    weights = np.tile(step, n)
    playing = targets >= 0
    # (I - Q)^T in the elimination order: the diagonal, then -Q's steps transposed
    diagonal = np.arange(n, dtype=np.int32)
    system = csc_matrix((np.concatenate((np.ones(n), -weights[playing])),
                         (np.concatenate((diagonal, place[targets[playing]])),
                          np.concatenate((diagonal, place[rows[playing]])))), shape=(n, n))
    start = np.zeros(n)
    start[place[c.start]] = 1.0
    try:
        factor = splu(system, permc_spec="NATURAL")
    except RuntimeError as singular:  # "Factor is exactly singular"
        raise too_long_to_end(f"the factor is singular: {singular}") from None
    visits = factor.solve(start)[place]
    ends = -1 - targets[~playing]
    flow = weights[~playing] * visits[rows[~playing]]
    chances = np.bincount(ends, weights=flow, minlength=c.ends)
    check_solution(chances, visits)
    return chances, visits


def elimination_order(c):
    """The playing states by balance, and at one balance the larger bet first.

    A spin moves the balance by at most about the bet, so in this order the
    system is banded and SuperLU's supernodes run along the band; the larger
    bets, reached only through misses, go first at each balance. Measured on
    this rule's chains, this fills no more than COLAMD's order and factorises
    five to ten times faster.
    """
    return np.lexsort((-c.bet, c.balance))


# How far the chances of the ends may add up away from 1 in a sound solve.
SUM_TOLERANCE = 1e-9


def check_solution(chances, visits):
    """Refuses a solve that double precision could not carry: a chain whose
    plays almost never end (a bet that only ever doubles away from the
    bounds, say) makes I - Q singular in doubles."""
    total = float(chances.sum())
    sound = (np.isfinite(total) and abs(total - 1.0) <= SUM_TOLERANCE
             and np.all(np.isfinite(visits)) and float(visits.min(initial=0.0)) >= -SUM_TOLERANCE)
    if not sound:
        raise too_long_to_end(f"the chances of its ends add up to {total!r}, not 1")


def too_long_to_end(why):
    return ValueError(f"the chain's plays take too long to end for its equations to be solved "
                      f"in double precision ({why})")


# SuperLU's panel and supernode sizes for the roots' system: measured on
# this rule's chains, the small systems factorise about a fifth faster with
# these than with the defaults, the large ones alike.
ROOT_PANELS = {"panel_size": 4, "relax": 4}


def root_chances(system):
    """(chance of each end, expected visits of each root) of a build_system dict."""
    ends = len(system["end_outcome"])
    if system["start"] < 0:
        chances = np.zeros(ends)
        chances[-1 - system["start"]] = 1.0
        return chances, np.zeros(0)
    visits = band_visits(system) if "band" in system else sparse_visits(system)
    flow = np.frombuffer(system["flow_chance"], dtype=np.float64) * \
        visits[np.frombuffer(system["flow_root"], dtype=np.int32)]
    chances = np.bincount(np.frombuffer(system["flow_end"], dtype=np.int32), weights=flow, minlength=ends)
    check_solution(chances, visits)
    return chances, visits


def band_visits(system):
    """The roots' visits from their band, factorised natively by gbsv (once:
    the band's storage takes the factors)."""
    solution, info = _chain.solve_band(system["band"], system["start"])
    if info > 0:
        raise too_long_to_end(f"the factor is singular: U({info},{info}) is exactly zero")
    return np.frombuffer(solution, dtype=np.float64)


def sparse_visits(system):
    """The roots' visits from their compressed columns, with SuperLU."""
    n = system["roots"]
    start = np.zeros(n)
    start[system["start"]] = 1.0
    matrix = csc_matrix((np.frombuffer(system["values"], dtype=np.float64),
                         np.frombuffer(system["rows"], dtype=np.int32),
                         np.frombuffer(system["column_starts"], dtype=np.int32)), shape=(n, n))
    try:
        factor = splu(matrix, permc_spec="NATURAL", **ROOT_PANELS)
    except RuntimeError as singular:  # "Factor is exactly singular"
        raise too_long_to_end(f"the factor is singular: {singular}") from None
    return factor.solve(start)


def odds(base_unit: float, initial_balance: float, goal: float, max_loss: float,
         table_limit: float | None = None, state_limit: int = STATE_LIMIT,
         band_limit: int = BAND_LIMIT) -> Odds:
    """The exact odds of one play with these amounts (see chain.chain for the
    arguments and the refusals). `band_limit`, from 0 to BAND_LIMIT, is the
    most numbers the roots' system may take as a band to be solved as one."""
    began = time.perf_counter()
    system = _chain.build_system(base_unit, initial_balance, goal, max_loss, table_limit, state_limit,
                                 band_limit)
    built = time.perf_counter()
    chances, visits = root_chances(system)
    solved = time.perf_counter()
    end_outcome = np.frombuffer(system["end_outcome"], dtype=np.uint8)
    by_outcome = np.bincount(end_outcome, weights=chances, minlength=len(OUTCOMES))
    return Odds(base_unit=base_unit, initial_balance=initial_balance, goal=goal, max_loss=max_loss,
                max_bet=table_limit,
                won=float(by_outcome[0]), lost=float(by_outcome[1]),
                table_limit=float(by_outcome[2]), tied=float(by_outcome[3]),
                expected_final_balance=float(chances @ np.frombuffer(system["end_balance"], dtype=np.float64)),
                expected_spins=float(visits @ np.frombuffer(system["spins"], dtype=np.float64)),
                states=system["states"], ends=len(end_outcome), factor_estimate=system["factor_estimate"],
                build_seconds=built - began, solve_seconds=solved - built)


def estimate_band(chance: float, plays: int = 10000,
                  z: float = 1.959963984540054) -> tuple[float, float]:
    """The range about `chance` in which a share of `plays` independent plays
    falls 95% of the time (normal approximation of the binomial)."""
    half = z * (chance * (1.0 - chance) / plays) ** 0.5
    return max(0.0, chance - half), min(1.0, chance + half)

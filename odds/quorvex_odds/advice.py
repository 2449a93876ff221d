"""Exact advice for a table: the table's base units ranked by the exact
chance of reaching the goal, and a map of that chance over goals and loss
limits for one base unit.

`rank` answers what the plug-in's own optimal base unit estimates (10000
simulated plays per base unit, and no table limit), exactly and with the
table limit: each base unit the table offers gets its exact odds, those the
plug-in would not try (a base unit above the goal, the balance or the loss
limit) and those past one of the chain's limits are named with the reason.
`choice_map` is the grid behind a heat map: for each goal and loss limit,
the chance of reaching the goal and the expected loss of a play.
"""

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

from .solve import Odds, odds


@dataclass(frozen=True)
class Candidate:
    """One base unit of the table: its exact chance of ending "Won" and its
    expected gain, or why it has none (then chance 0 and gain None)."""

    base_unit: float
    chance: float
    expected_gain: float | None
    refused: str | None = None   # why there are no odds (None: answered)
    odds: Odds | None = None

    @classmethod
    def of(cls, base_unit: float, found: Odds) -> "Candidate":
        return cls(base_unit, found.won, found.expected_gain, None, found)

    def as_json(self) -> dict[str, Any]:
        return {"base_unit": self.base_unit, "chance": self.chance,
                "expected_gain": self.expected_gain, "refused": self.refused}


def ordered(candidates: Sequence[Candidate]) -> list[Candidate]:
    """Best first: by chance of "Won", then by expected gain, then in the
    given order (a stable sort); the refused last, in the given order."""
    answered = [c for c in candidates if c.refused is None]
    answered.sort(key=lambda c: (-c.chance, -(c.expected_gain or 0.0)))
    return answered + [c for c in candidates if c.refused is not None]


def not_tried(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> str | None:
    """Why the plug-in's optimal base unit would not try `base_unit` (it
    tests the goal, the balance and the loss limit in that order), or None."""
    for amount, name in ((goal, "the goal"), (initial_balance, "the starting balance"),
                         (max_loss, "the loss limit")):
        if base_unit > amount:
            return f"above {name}"
    return None


def rank(base_units: Sequence[float], initial_balance: float, goal: float, max_loss: float,
         table_limit: float | None = None) -> list[Candidate]:
    """The base units, best first (see `ordered`), each with its exact odds."""
    candidates = []
    for base_unit in base_units:
        reason = not_tried(base_unit, initial_balance, goal, max_loss)
        if reason is None:
            try:
                found = odds(base_unit, initial_balance, goal, max_loss, table_limit)
            except (ValueError, TypeError) as error:
                reason = str(error)
            else:
                candidates.append(Candidate.of(base_unit, found))
                continue
        candidates.append(Candidate(base_unit, 0.0, None, reason))
    return ordered(candidates)


def spread(low: float, high: float, count: int) -> list[float]:
    """`count` amounts evenly from `low` to `high`, in whole cents, without repeats."""
    if count < 2 or high <= low:
        return [round(high, 2)]
    values = [round(low + (high - low) * i / (count - 1), 2) for i in range(count)]
    return sorted(set(v for v in values if v > 0))


@dataclass(frozen=True)
class ChoiceMap:
    """The exact chance of reaching the goal and the expected loss (starting
    balance less expected final balance) of one base unit, per goal (rows)
    and loss limit (columns); nan where a cell has no odds."""

    base_unit: float
    initial_balance: float
    table_limit: float | None
    goals: list[float]
    max_losses: list[float]
    chance: list[list[float]]
    expected_loss: list[list[float]]
    refused: dict[str, str]   # "goal,max_loss" -> reason, for the cells without odds

    def as_json(self) -> dict[str, Any]:
        def plain(grid: list[list[float]]) -> list[list[float | None]]:
            return [[None if math.isnan(v) else v for v in row] for row in grid]

        return {"base_unit": self.base_unit, "initial_balance": self.initial_balance,
                "table_limit": self.table_limit, "goals": self.goals,
                "max_losses": self.max_losses, "chance": plain(self.chance),
                "expected_loss": plain(self.expected_loss), "refused": self.refused}


def choice_map(base_unit: float, initial_balance: float, goals: Sequence[float],
               max_losses: Sequence[float], table_limit: float | None = None,
               progress: Callable[[int, int], None] | None = None) -> ChoiceMap:
    """The map over every goal and loss limit given; progress(done, total)
    is called after each row. A cell whose chain is past a limit, or whose
    loss limit is above the starting balance, is nan and its reason kept."""
    chance, loss, refused = [], [], {}
    for row, goal in enumerate(goals, start=1):
        chances, losses = [], []
        for max_loss in max_losses:
            try:
                if max_loss > initial_balance:
                    raise ValueError(f"the loss limit {max_loss} is above the starting balance")
                found = odds(base_unit, initial_balance, goal, max_loss, table_limit)
            except (ValueError, TypeError) as error:
                refused[f"{goal},{max_loss}"] = str(error)
                chances.append(math.nan)
                losses.append(math.nan)
                continue
            chances.append(found.won)
            losses.append(-found.expected_gain)
        chance.append(chances)
        loss.append(losses)
        if progress is not None:
            progress(row, len(goals))
    return ChoiceMap(base_unit=base_unit, initial_balance=initial_balance, table_limit=table_limit,
                     goals=list(goals), max_losses=list(max_losses), chance=chance,
                     expected_loss=loss, refused=refused)

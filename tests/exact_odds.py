"""The exact odds of a play in plain Python, with exact fractions: the oracle
of quorvex_odds.

Each spin is the rule as the host runs it (as in oracle.py: the host's own
arithmetic and rounding), and each of its four ways has its exact chance,
1, 6, 18 or 12 in 37. Two statements of the sums:

* `every_path`: walks every path of play from the opening state to its end
  and adds up each path's chance, final balance and spins. Only for plays
  that never come back to a state (it raises `Cycle` on one that does).
* `solved`: the reachable states and the linear equations of their chances,
  solved by elimination over fractions: the sum over all paths, also where
  play can come back to a state and there are endlessly many.

Both give {outcome: chance}, the expected final balance and the expected
spins as Fractions; floats are taken at their exact binary value.

`full_solve` is the reference for chains too large for fractions: the whole
chain's system, every playing state in it, solved in doubles by SciPy's
SuperLU, for the native solve (which folds runs of doubled bets into their
roots first) to agree with.
"""

from dataclasses import dataclass
from fractions import Fraction

OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")
WAYS = (("zero", 1), ("six_line", 6), ("half", 18), ("miss", 12))
WHEEL = 37


class Cycle(Exception):
    """A path came back to a state: there are endlessly many paths."""


@dataclass(frozen=True)
class Play:
    base_unit: object
    initial_balance: object
    goal: object
    max_loss: object
    table_limit: object = None

    def opening(self):
        balance = round(self.initial_balance, 2)
        return balance, round(20 * self.base_unit, 2)

    def goes_on(self, balance, bet_amount):
        if not (balance < self.initial_balance + self.goal
                and balance >= (self.initial_balance - self.max_loss) + bet_amount):
            return False
        return self.table_limit is None or round(bet_amount / 20, 2) <= self.table_limit

    def outcome(self, balance, bet_amount):
        if balance >= self.initial_balance + self.goal:
            return "Won"
        if balance < (self.initial_balance - self.max_loss) + bet_amount and balance != self.initial_balance:
            return "Lost"
        if self.table_limit is not None and round(bet_amount / 20, 2) > self.table_limit:
            return "Table Limit"
        return "Tied"

    def spin(self, balance, bet_amount, way):
        balance = round(balance - bet_amount, 2)
        if way == "miss":
            return balance, round(2 * bet_amount, 2)
        if way == "zero":
            balance = round(balance + (36 * bet_amount) / 20, 2)
        elif way == "six_line":
            balance = round(balance + (6 * bet_amount) / 4, 2)
        else:
            balance = round(balance + (28 * bet_amount) / 20, 2)
        return balance, round(20 * self.base_unit, 2)


@dataclass
class Exact:
    chances: dict            # outcome -> Fraction
    expected_final_balance: Fraction
    expected_spins: Fraction


def every_path(play):
    chances = dict.fromkeys(OUTCOMES, Fraction(0))
    totals = {"balance": Fraction(0), "spins": Fraction(0)}

    def walk(state, chance, spins, on_path):
        if not play.goes_on(*state):
            chances[play.outcome(*state)] += chance
            totals["balance"] += chance * Fraction(state[0])
            totals["spins"] += chance * spins
            return
        if state in on_path:
            raise Cycle(state)
        on_path.add(state)
        for way, numbers in WAYS:
            walk(play.spin(*state, way), chance * Fraction(numbers, WHEEL), spins + 1, on_path)
        on_path.remove(state)

    walk(play.opening(), Fraction(1), 0, set())
    return Exact(chances, totals["balance"], totals["spins"])


def reachable(play):
    """(playing states in the order found, {state: [(chance, next state)]})."""
    start = play.opening()
    found, steps = [], {}
    todo = [start] if play.goes_on(*start) else []
    seen = set(todo)
    while todo:
        state = todo.pop()
        found.append(state)
        steps[state] = []
        for way, numbers in WAYS:
            after = play.spin(*state, way)
            steps[state].append((Fraction(numbers, WHEEL), after))
            if play.goes_on(*after) and after not in seen:
                seen.add(after)
                todo.append(after)
    return found, steps


def solved(play):
    """Each figure f of a playing state s is f(s) = own(s) + sum of the step's
    chance times f(next); eliminated state by state over fractions."""
    start = play.opening()
    names = OUTCOMES + ("balance", "spins")
    if not play.goes_on(*start):
        out = play.outcome(*start)
        return Exact({o: Fraction(o == out) for o in OUTCOMES}, Fraction(start[0]), Fraction(0))
    found, steps = reachable(play)
    # row[s] = ({t: coefficient of f(t)}, {name: constant}) for f(s) = constant + sum coefficient f(t)
    rows = {}
    for state in found:
        links, own = {}, dict.fromkeys(names, Fraction(0))
        own["spins"] = Fraction(1)
        for chance, after in steps[state]:
            if play.goes_on(*after):
                links[after] = links.get(after, Fraction(0)) + chance
            else:
                own[play.outcome(*after)] += chance
                own["balance"] += chance * Fraction(after[0])
        rows[state] = (links, own)
    for state in reversed(found):  # eliminate every state but the opening one
        if state == start:
            continue
        links, own = rows.pop(state)
        loop = links.pop(state, Fraction(0))
        scale = 1 / (1 - loop)
        for other_links, other_own in rows.values():
            weight = other_links.pop(state, None)
            if weight is None:
                continue
            weight *= scale
            for t, c in links.items():
                other_links[t] = other_links.get(t, Fraction(0)) + weight * c
            for name in names:
                other_own[name] += weight * own[name]
    links, own = rows[start]
    scale = 1 / (1 - links.get(start, Fraction(0)))
    values = {name: own[name] * scale for name in names}
    return Exact({o: values[o] for o in OUTCOMES}, values["balance"], values["spins"])


def full_solve(c):
    """(chance of each end, expected visits of each playing state) of a
    quorvex_odds.Chain, from (I - Q)^T v = e_start over all its playing
    states, Q the steps between them."""
    import numpy as np
    from scipy.sparse import csc_matrix
    from scipy.sparse.linalg import splu

    if c.start < 0:
        chances = np.zeros(c.ends)
        chances[-1 - c.start] = 1.0
        return chances, np.zeros(0)
    n = c.states
    step = np.array([numbers for _, numbers in WAYS], dtype=np.float64) / WHEEL
    rows = np.repeat(np.arange(n, dtype=np.int32), 4)
    targets = c.next.ravel()
    weights = np.tile(step, n)
    playing = targets >= 0
    diagonal = np.arange(n, dtype=np.int32)
    system = csc_matrix((np.concatenate((np.ones(n), -weights[playing])),
                         (np.concatenate((diagonal, targets[playing])),
                          np.concatenate((diagonal, rows[playing])))), shape=(n, n))
    start = np.zeros(n)
    start[c.start] = 1.0
    visits = splu(system).solve(start)
    ends = -1 - targets[~playing]
    flow = weights[~playing] * visits[rows[~playing]]
    return np.bincount(ends, weights=flow, minlength=c.ends), visits

"""quorvex_odds against the plain-Python statement of the chain with exact
fractions (exact_odds.py): the chain state for state, the odds to the last
digits a double solve keeps, the argument kinds, and the refusals."""

import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import HealthCheck, example, given, reject, settings
from hypothesis import strategies as st

import quorvex_odds
from quorvex_odds import _chain
from exact_odds import OUTCOMES, Cycle, Play, every_path, full_solve, reachable, solved


def odds_of(play, **options):
    return quorvex_odds.odds(play.base_unit, play.initial_balance, play.goal, play.max_loss,
                             play.table_limit, **options)


def chain_of(play):
    return quorvex_odds.chain(play.base_unit, play.initial_balance, play.goal, play.max_loss,
                              play.table_limit)


def balance_size(play):
    """The largest final balance of the play in size: the expected final
    balance sums chances times such balances, which may cancel (a play that
    can end far below 0 may expect nearly 0), so a double solve keeps its
    last bits against this size, not against the sum."""
    ends = chain_of(play).end_balance
    return float(np.abs(ends).max()) if len(ends) else abs(play.initial_balance)


def assert_agrees(got, exact, play):
    """A double solve keeps all but the last few bits of each figure."""
    for name, chance in zip(OUTCOMES, (got.won, got.lost, got.table_limit, got.tied)):
        assert math.isclose(chance, exact.chances[name], rel_tol=1e-13, abs_tol=1e-14), name
    assert math.isclose(got.expected_final_balance, exact.expected_final_balance, rel_tol=1e-14,
                        abs_tol=1e-14 * balance_size(play))
    assert math.isclose(got.expected_spins, exact.expected_spins, rel_tol=1e-13, abs_tol=1e-14)
    assert math.isclose(got.won + got.lost + got.table_limit + got.tied, 1.0, rel_tol=1e-14)


# Plays that never come back to a state: every path is walked.
NO_RETURN = {
    "a miss ends play": Play(1, 100, 10, 50),
    "a return to the start with the bet doubled: Tied": Play(1, 100, 30, 30),
    "the same end named Table Limit by the close": Play(1, 100, 30, 30, 1),
    "the table limit stops the second bet": Play(2, 200, 30, 150, 3),
    "goal 0: no spin, Won": Play(1, 100, 0, 100),
    "goal below 0": Play(1, 100, -5, 100),
    "loss limit below the opening bet: Tied": Play(1, 100, 10, 10),
    "the same with the zero stake above the limit": Play(1, 100, 10, 10, 0.5),
}

# Plays that can come back to a state: the equations are solved exactly.
RETURNING = {
    "integers, no table limit": Play(1, 100, 10, 100),
    "integers, table limit 2": Play(1, 200, 10, 200, 2),
    "float base unit whose 20-fold rounds": Play(0.07, 50.5, 2.25, 10.75),
    "half-cent stakes": Play(0.125, 30, 5, 12.5),
    "float table limit, three outcomes": Play(0.5, 100, 20, 60, 1.5),
    "247 states": Play(1, 300, 50, 200),
}


@pytest.mark.parametrize("play", NO_RETURN.values(), ids=NO_RETURN.keys())
def test_odds_are_the_sum_over_every_path(play):
    exact = every_path(play)
    assert solved(play) == exact  # the two statements of the oracle agree
    assert_agrees(odds_of(play), exact, play)


@pytest.mark.parametrize("play", RETURNING.values(), ids=RETURNING.keys())
def test_odds_are_the_exact_solution_where_play_returns(play):
    with pytest.raises(Cycle):
        every_path(play)
    assert_agrees(odds_of(play), solved(play), play)


@pytest.mark.parametrize("play", [
    *NO_RETURN.values(), *RETURNING.values(),
    Play(1, 1000, 50, 500), Play(1, 1000, 10, 1000, 2),
    Play(0.15, 100.004, 0, 50),     # the rounded start 100.0 is below 100.004: play starts
    Play(0.33, 77.77, 9.99, 33.3),  # every amount a float with rounding on the way
    Play(3, 1000.5, 40, 400, 7.5),
], ids=repr)
def test_chain_is_the_hosts_arithmetic_state_for_state(play):
    c = chain_of(play)
    found, steps = reachable(play)
    states = [c.state(i) for i in range(c.states)]
    assert sorted(states) == sorted(found)
    assert c.start == (0 if found else -1)
    for i, state in enumerate(states):
        targets = c.next[i]
        assert [c.state(t) for t in targets] == [after for _, after in steps[state]]
        for t, (_, after) in zip(targets, steps[state]):
            if t < 0:
                assert not play.goes_on(*after) and c.outcome(t) == play.outcome(*after)
            else:
                assert play.goes_on(*after)


def test_integer_and_float_balances_of_one_value_are_one_state():
    # 1000 (before any hit) and 1000.0 (after a miss and a six-line hit) go on alike
    c = quorvex_odds.chain(1, 1000, 50, 500)
    balances = [c.state(i) for i in range(c.states)]
    assert len(set(balances)) == len(balances)
    assert c.state(0) == (1000, 20)
    after_return = c.next[c.next[0][3]][1]  # a miss, then a six-line hit
    assert after_return == 0


@pytest.mark.parametrize("amounts, states, won, final_balance", [
    ((1, 1000, 50, 500), 822, 0.79012, 976.35),
    ((1, 1000, 1000, 1000), 4782, None, None),
])
def test_known_chains(amounts, states, won, final_balance):
    o = quorvex_odds.odds(*amounts)
    assert o.states == states
    if won is not None:
        assert round(o.won, 5) == won and round(o.expected_final_balance, 2) == final_balance
        assert o.expected_gain == pytest.approx(final_balance - amounts[1], abs=0.005)


@pytest.mark.parametrize("amounts", [
    (1, 1000, 500, 1000),    # the solve's chances added up to 1 + 2.6e-14
    (1, 1000, 1000, 500),    # all four outcomes
    (1, 20000, 10000, 20000),  # "Lost" within 1.3e-7 of certain
    (1, 1000, 50, 500),
])
def test_chances_lie_in_0_to_1_and_add_up_to_1(amounts):
    o = quorvex_odds.odds(*amounts)
    chances = (o.won, o.lost, o.table_limit, o.tied)
    assert all(0.0 <= c <= 1.0 for c in chances)
    assert math.fsum(chances) == pytest.approx(1.0, rel=0, abs=4 * 2**-52)


def full_figures(c):
    """The chances by outcome, expected final balance and spins from the
    whole chain's system, every playing state in it (SciPy's SuperLU), and
    the size of the terms the expected final balance sums (chance times
    final balance), which may cancel to far less than their size."""
    chances, visits = full_solve(c)
    by_outcome = [chances[c.end_outcome == k].sum() for k in range(len(OUTCOMES))]
    return by_outcome, chances @ c.end_balance, visits.sum(), chances @ np.abs(c.end_balance)


def assert_same_as_full_solve(got, c):
    by_outcome, final_balance, spins, terms = full_figures(c)
    assert (got.states, got.ends) == (c.states, c.ends)
    for name, mine, full in zip(OUTCOMES, (got.won, got.lost, got.table_limit, got.tied), by_outcome):
        assert math.isclose(mine, full, rel_tol=1e-12, abs_tol=1e-15), name
    assert math.isclose(got.expected_final_balance, final_balance, rel_tol=1e-13, abs_tol=1e-13 * terms)
    assert math.isclose(got.expected_spins, spins, rel_tol=1e-12, abs_tol=1e-15)


# odds() folds each run of doubled bets into the state it starts from and
# solves the rest in its profile; these chains are too large for fractions,
# or leave nothing to fold.
FOLDED = {
    "822 states": Play(1, 1000, 50, 500),
    "table limit 3": Play(1, 1000, 50, 500, 3),
    "the table limit ends every miss: nothing to fold": Play(1, 1000, 50, 500, 1.5),
    "one playing state, nothing to fold": Play(1, 100, 10, 100, 1.5),
    "the opening state is an end": Play(1, 100, 0, 100),
    "4782 states, table limit 40": Play(1, 1000, 1000, 1000, 40),
    "cent base unit, 1912 states": Play(0.01, 10, 5, 5),
    "float amounts": Play(0.33, 77.77, 13, 41, 3),
    # a run of misses reaches 182 roots below its own, a hit 8 above
    "no table limit, 4782 states": Play(1, 1000, 1000, 1000),
}


@pytest.mark.parametrize("play", FOLDED.values(), ids=FOLDED.keys())
def test_the_folded_solve_is_the_full_chains(play):
    assert_same_as_full_solve(odds_of(play), chain_of(play))


@pytest.mark.parametrize("play", [FOLDED["822 states"], FOLDED["4782 states, table limit 40"]])
def test_a_solve_that_takes_exactly_the_memory_limit_is_solved(play):
    needs = odds_of(play).solve_bytes
    assert 0 < needs < quorvex_odds.SOLVE_MEMORY_LIMIT
    assert odds_of(play, memory_limit=needs).won == odds_of(play).won
    with pytest.raises(ValueError) as refused:
        odds_of(play, memory_limit=needs - 1)
    assert f"would take {needs} bytes to solve, above memory_limit = {needs - 1}" in str(refused.value)


def test_a_table_limit_no_bet_reaches_is_the_simulators_rule():
    simulator = quorvex_odds.odds(1, 1000, 50, 500)
    live = quorvex_odds.odds(1, 1000, 50, 500, table_limit=1000)
    assert (live.won, live.lost, live.states) == (simulator.won, simulator.lost, simulator.states)
    assert simulator.table_limit == live.table_limit == 0.0


GOOD = dict(base_unit=1, initial_balance=1000, goal=50, max_loss=500)


@pytest.mark.parametrize("change, error, words", [
    ({"base_unit": "1"}, TypeError, "base_unit must be an int or a float, not str"),
    ({"goal": None}, TypeError, "goal must be an int or a float, not NoneType"),
    ({"max_loss": Decimal("500")}, TypeError, "not decimal.Decimal"),
    ({"goal": Fraction(1, 2)}, TypeError, "not Fraction"),
    ({"initial_balance": 2**53 + 1}, ValueError, "beyond +-2**53"),
    ({"initial_balance": -2**60}, ValueError, "beyond +-2**53"),
    ({"initial_balance": math.inf}, ValueError, "must be a finite number"),
    ({"goal": math.nan}, ValueError, "must be a finite number"),
    ({"initial_balance": 2**53 - 10}, ValueError, "leaves the exact range"),  # + goal leaves it
    ({"base_unit": 1e300, "initial_balance": 1e308, "goal": 1e308, "max_loss": 1e308},
     ValueError, "leaves the exact range"),
    # the bet doubles for ever below the float balance's last digit
    ({"base_unit": 0.1, "initial_balance": 1e300, "goal": 1e308}, ValueError, "take too long to end"),
    ({"memory_limit": 0}, ValueError, "memory_limit must be an int from 1"),
    ({"memory_limit": quorvex_odds.SOLVE_MEMORY_LIMIT + 1}, ValueError, "memory_limit must be an int from 1"),
    ({"memory_limit": 1e6}, ValueError, "memory_limit must be an int from 1"),
    ({"base_unit": 0}, ValueError, "opening bet of 0 "),
    ({"base_unit": -1}, ValueError, "opening bet of -20 "),
    ({"base_unit": 0.0001}, ValueError, "opening bet of 0.0 "),
    ({"table_limit": 0}, ValueError, "table_limit must be a positive number"),
    ({"table_limit": -5}, ValueError, "table_limit must be a positive number"),
    ({"table_limit": math.nan}, ValueError, "table_limit must be a positive number"),
    ({"table_limit": math.inf}, ValueError, "table_limit must be a positive number"),
    ({"table_limit": "5"}, ValueError, "table_limit must be a positive number"),
    ({"table_limit": False}, ValueError, "zero stake), not False"),
    ({"state_limit": 821}, ValueError, "more than 821 playing states"),
    ({"state_limit": 0}, ValueError, "state_limit must be an int from 1"),
    ({"state_limit": quorvex_odds.STATE_LIMIT + 1}, ValueError, "state_limit must be an int from 1"),
])
def test_refusals(change, error, words):
    with pytest.raises(error) as raised:
        quorvex_odds.odds(**{**GOOD, **change})
    message = str(raised.value)
    assert words in message and "\n" not in message


def test_the_state_limit_lets_the_largest_chain_just_in():
    assert quorvex_odds.odds(1, 1000, 50, 500, state_limit=822).states == 822
    assert quorvex_odds.chain(1, 1000, 50, 500, state_limit=822).states == 822


class Units(int):
    """An int subclass that adds nothing to int's arithmetic."""


class Euros(float):
    """A float subclass that adds nothing to float's arithmetic."""

    def __repr__(self):
        return f"Euros({float(self)!r})"


class Rounded(float):
    """A float subclass with a rounding of its own."""

    def __round__(self, ndigits=None):
        return Rounded(float(self))


class Louder(int):
    def __add__(self, other):
        return Louder(int(self) + int(other) + 1)


# As Quorvex_Simulator: bool and the subclasses of int and float that do
# their arithmetic as int and float do are their values.
SAME_PLAYS = {
    "bool base unit": ({"base_unit": True}, {"base_unit": 1}),
    "bool goal": ({"goal": True}, {"goal": 1}),
    "int subclass": ({"initial_balance": Units(1000), "goal": Units(50)}, {}),
    "float subclass": ({"base_unit": Euros(0.5), "max_loss": Euros(500.0)}, {"base_unit": 0.5, "max_loss": 500.0}),
    "bool table limit": ({"table_limit": True}, {"table_limit": 1}),
    "float subclass table limit": ({"table_limit": Euros(2.5)}, {"table_limit": 2.5}),
}


@pytest.mark.parametrize("given, plain", SAME_PLAYS.values(), ids=SAME_PLAYS.keys())
def test_number_subclasses_are_their_values(given, plain):
    got = quorvex_odds.odds(**{**GOOD, **given})
    expected = quorvex_odds.odds(**{**GOOD, **plain})
    assert (got.won, got.lost, got.table_limit, got.tied, got.expected_final_balance, got.states) == (
        expected.won, expected.lost, expected.table_limit, expected.tied, expected.expected_final_balance,
        expected.states)
    c, plain_chain = quorvex_odds.chain(**{**GOOD, **given}), quorvex_odds.chain(**{**GOOD, **plain})
    assert (c.balance == plain_chain.balance).all() and (c.next == plain_chain.next).all()


@pytest.mark.parametrize("change, words", [
    ({"base_unit": Rounded(1.0)}, "base_unit is a Rounded, a subclass of float with arithmetic of its own"),
    ({"goal": Louder(50)}, "goal is a Louder, a subclass of int with arithmetic of its own"),
    ({"table_limit": Rounded(5.0)}, "table_limit is a Rounded, a subclass of float"),
])
def test_number_subclasses_with_their_own_arithmetic_are_refused(change, words):
    with pytest.raises(TypeError) as refused:
        quorvex_odds.odds(**{**GOOD, **change})
    assert words in str(refused.value) and "\n" not in str(refused.value)


def test_a_play_that_never_bets_refuses_no_base_unit():
    # as the simulator: a bet that could never end play matters only when one is placed
    o = quorvex_odds.odds(0, 100, 0, 100)
    assert (o.won, o.states, o.expected_spins, o.expected_final_balance) == (1.0, 0, 0.0, 100.0)


def amounts(low, high):
    """Host amounts as a caller passes them: ints, two-decimal floats, any floats."""
    kinds = [st.integers(math.ceil(100 * low), math.floor(100 * high)).map(lambda cents: cents / 100),
             st.floats(low, high, allow_nan=False, allow_infinity=False)]
    if math.ceil(low) <= math.floor(high):
        kinds.append(st.integers(math.ceil(low), math.floor(high)))
    return st.one_of(kinds)


@st.composite
def plays(draw):
    """Plays whose window opens most of the time: the loss limit and the goal
    of the order of the opening bet, the table limit of the zero stake's."""
    base_unit = draw(amounts(0.05, 2))
    opening = 20 * base_unit
    return Play(base_unit, draw(amounts(20, 300)), draw(amounts(-1, 4 * opening)),
                draw(amounts(0.5 * opening, 8 * opening)),
                draw(st.none() | amounts(0.5 * base_unit, 10 * base_unit)))


# The chain of every generated play that is small enough to hold in a test.
GENERATED_STATES = 3000
SOLVED_STATES = 40  # and the exact solution over fractions where it stays quick


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(play=plays())
# Final balances from -245 to 111 whose expected value cancels to about 0.06.
@example(play=Play(1.74, 20.0, 91.0, 265.0))
def test_generated_plays_match_the_plain_statement(play):
    try:
        c = quorvex_odds.chain(play.base_unit, play.initial_balance, play.goal, play.max_loss,
                               play.table_limit, state_limit=GENERATED_STATES)
    except ValueError as refused:
        assert "playing states" in str(refused)
        reject()
    found, steps = reachable(play)
    assert sorted(c.state(i) for i in range(c.states)) == sorted(found)
    for i in range(c.states):
        state = c.state(i)
        assert [c.state(t) for t in c.next[i]] == [after for _, after in steps[state]]
    got = odds_of(play)
    assert_same_as_full_solve(got, c)
    if c.states <= SOLVED_STATES:
        assert_agrees(got, solved(play), play)

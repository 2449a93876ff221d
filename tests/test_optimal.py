"""Quorvex_Optimal_Base_Unit on the recording stand-in's get_base_units."""

import contextlib
import io
import random
from decimal import Decimal

import pytest

import Quorvex
import oracle

WAIT_LINE = "Please wait while calculating the optimal base unit ...\n"
TABLE = ("Casino", "Table 7", "EUR")


def optimal(*amounts):
    """The call on TABLE, with what it printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = Quorvex.Quorvex_Optimal_Base_Unit(*TABLE, *amounts)
    return result, out.getvalue()


class Estimates:
    """Quorvex_Percentage's stand-in: records its calls and scores each
    candidate from `scores`, a dict by unit or a list taken in turn."""

    def __init__(self):
        self.calls, self.scores = [], {}

    def __call__(self, *args):
        self.calls.append(args)
        if isinstance(self.scores, list):
            return self.scores.pop(0)
        return self.scores.get(args[0], 0.0)

    def units(self):
        return [args[0] for args in self.calls]


@pytest.fixture
def estimates(monkeypatch):
    stand_in = Estimates()
    monkeypatch.setattr(Quorvex, "Quorvex_Percentage", stand_in)
    return stand_in


def test_the_tables_units_are_estimated_and_too_large_ones_are_not(host, estimates):
    host.answers["get_base_units"] = [[1, 2, 100]]
    estimates.scores = {1: 41.5, 2: 38.25}
    result, printed = optimal(1000, 50, 60)
    assert result == (1, 41.5)
    assert estimates.calls == [(1, 1000, 50, 60, True), (2, 1000, 50, 60, True)]
    assert host.calls == [("get_base_units", TABLE, {})]
    assert printed == WAIT_LINE


class Candidate:
    """A base unit whose comparisons answer from a script and are recorded."""

    def __init__(self, log, verdicts):
        self.log, self.verdicts = log, dict(verdicts)

    def __le__(self, other):
        self.log.append(other)
        return self.verdicts[other]


GOAL, START, LOSS = 50, 1000, 60


@pytest.mark.parametrize(
    "verdicts, compared, accepted",
    [
        ({GOAL: False}, [GOAL], False),
        ({GOAL: True, START: False}, [GOAL, START], False),
        ({GOAL: True, START: True, LOSS: False}, [GOAL, START, LOSS], False),
        ({GOAL: True, START: True, LOSS: True}, [GOAL, START, LOSS], True),
        # The truth test of each answer counts, not its kind.
        ({GOAL: 1, START: "yes", LOSS: [0]}, [GOAL, START, LOSS], True),
        ({GOAL: 1, START: "", LOSS: True}, [GOAL, START], False),
    ],
)
def test_acceptance_tests_goal_then_balance_then_loss_and_stops_at_the_first_failure(
        host, estimates, verdicts, compared, accepted):
    log = []
    candidate = Candidate(log, verdicts)
    host.answers["get_base_units"] = [[candidate]]
    estimates.scores = {candidate: 12.5}
    result, _ = optimal(START, GOAL, LOSS)
    assert log == compared
    assert estimates.units() == ([candidate] if accepted else [])
    assert result[0] is candidate and result[1] == (12.5 if accepted else 0.0)


@pytest.mark.parametrize(
    "units, scores, chosen",
    [
        ([1, 2, 3, 4], [30.0, 50.0, 50.0, 10.0], (2, 50.0)),  # a tie: the first listed wins
        ([4, 3, 2, 1], [50.0, 50.0, 50.0, 50.0], (4, 50.0)),
        ([1, 2, 3], [0.0, 0.0, 0.0], (1, 0.0)),  # nobody reaches the goal
        ([2, 2, 2], [10.0, 30.0, 20.0], (2, 30.0)),  # the same unit twice: estimated each time
        ([0.5, 1, 2.5], [20.0, 20.01, 19.99], (1, 20.01)),
    ],
)
def test_best_percentage_wins_and_ties_go_to_the_first(host, estimates, units, scores, chosen):
    host.answers["get_base_units"] = [units]
    estimates.scores = list(scores)
    result, _ = optimal(1000, 50, 500)
    assert result == chosen and type(result) is tuple
    assert estimates.units() == units


@pytest.mark.parametrize(
    "units, amounts, estimated",
    [
        ([100, 200, 300], (1000, 50, 500), []),  # all larger than the goal
        ((60, 1001), (1000, 5000, 59), []),  # larger than the loss limit, than the balance
        ([100, 1], (1000, 50, 59), [1]),  # 1 is estimated and scores 0.0: the rejected first wins
    ],
)
def test_all_scoring_zero_gives_the_first_candidate(host, estimates, units, amounts, estimated):
    host.answers["get_base_units"] = [units]
    result, _ = optimal(*amounts)
    assert result == (units[0], 0.0) and type(result[1]) is float
    assert estimates.units() == estimated


@pytest.mark.parametrize("empty", [[], ()])
def test_empty_candidate_list_fails_after_the_waiting_line(host, estimates, empty):
    host.answers["get_base_units"] = [empty]
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(ValueError) as failed:
        Quorvex.Quorvex_Optimal_Base_Unit(*TABLE, 1000, 50, 60)
    assert str(failed.value) == _empty_max_message()
    assert out.getvalue() == WAIT_LINE


def _empty_max_message():
    try:
        max([])
    except ValueError as exc:
        return str(exc)


class NoTable(Exception):
    pass


@pytest.mark.parametrize(
    "answer, error",
    [
        (NoTable("table closed"), NoTable),
        (KeyError("EUR"), KeyError),
        (42, TypeError),  # not a sequence: the host's error for walking it
        (None, TypeError),
    ],
    ids=["host-error", "key-error", "number", "none"],
)
def test_errors_of_get_base_units_pass_unchanged(host, estimates, answer, error):
    host.answers["get_base_units"] = [answer]
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(error) as failed:
        Quorvex.Quorvex_Optimal_Base_Unit(*TABLE, 1000, 50, 60)
    if isinstance(answer, BaseException):
        assert failed.value is answer
    assert out.getvalue() == WAIT_LINE
    assert estimates.calls == []


def test_an_error_in_an_estimate_ends_the_call(host, monkeypatch):
    calls = []

    def percentage(*args):
        calls.append(args[0])
        if args[0] == 2:
            raise ArithmeticError("estimate failed")
        return 10.0

    monkeypatch.setattr(Quorvex, "Quorvex_Percentage", percentage)
    host.answers["get_base_units"] = [[1, 2, 3]]
    with pytest.raises(ArithmeticError, match="estimate failed"), contextlib.redirect_stdout(io.StringIO()):
        Quorvex.Quorvex_Optimal_Base_Unit(*TABLE, 1000, 50, 60)
    assert calls == [1, 2]


class Units:
    """A sequence of base units that records how it is used."""

    def __init__(self, units):
        self.units, self.log = list(units), []

    def __iter__(self):
        self.log.append("iter")
        return iter(self.units)

    def __getitem__(self, index):
        self.log.append(("item", index))
        return self.units[index]

    def __len__(self):
        self.log.append("len")
        return len(self.units)


def test_candidates_are_walked_once_then_indexed_at_the_choice(host, estimates):
    units = Units([1, 2, 3])
    host.answers["get_base_units"] = [units]
    estimates.scores = {1: 5.0, 2: 7.5, 3: 7.5}
    result, _ = optimal(1000, 50, 60)
    assert result == (2, 7.5)
    assert units.log == ["iter", ("item", 1)]
    assert units.units == [1, 2, 3]


def test_the_waiting_line_comes_before_the_candidates_and_estimates_print_nothing(host, monkeypatch):
    out = io.StringIO()
    seen = {}

    def get_base_units(*args):
        seen["printed"] = out.getvalue()
        return [1, 2]

    host.answers["get_base_units"] = get_base_units
    with contextlib.redirect_stdout(out):
        Quorvex.Quorvex_Optimal_Base_Unit(*TABLE, 1000, 50, 10)  # the real estimates: 0.0 each
    assert seen["printed"] == WAIT_LINE
    assert out.getvalue() == WAIT_LINE


@pytest.mark.parametrize(
    "units, amounts",
    [
        ([1, 2, 100], (1000, 50, 60)),
        ((0.5, Decimal("1"), 2.5), (500, 10, 50)),
    ],
    ids=repr,
)
def test_matches_the_plain_statement(host, units, amounts):
    host.answers["get_base_units"] = [units]
    random.seed(99)
    want = oracle.optimal_base_unit(units, *amounts), random.getstate()
    random.seed(99)
    got = optimal(*amounts)[0], random.getstate()
    assert got == want
    assert type(got[0][1]) is float and got[0][1] > 0.0


@pytest.mark.parametrize("unit", [1, 10**30, Decimal("0.5"), True], ids=repr)
def test_the_chosen_unit_comes_back_as_the_table_gave_it(host, unit):
    host.answers["get_base_units"] = [[unit, 2.0]]
    result, _ = optimal(10**31, 10**31, 0.001)  # everything scores 0.0
    assert result[0] is unit and result == (unit, 0.0) and type(result[1]) is float


@pytest.mark.parametrize(
    "units",
    [[1, "2"], [None], [1, 2, complex(1, 1)], [[1]]],
    ids=repr,
)
def test_a_candidate_of_the_wrong_kind_fails_with_the_hosts_error(host, estimates, units):
    host.answers["get_base_units"] = [units]
    with pytest.raises(TypeError) as failed, contextlib.redirect_stdout(io.StringIO()):
        Quorvex.Quorvex_Optimal_Base_Unit(*TABLE, 1000, 50, 60)
    with pytest.raises(TypeError) as expected:
        oracle.optimal_base_unit(units, 1000, 50, 60, estimate=lambda *a: 1.0)
    assert str(failed.value) == str(expected.value)

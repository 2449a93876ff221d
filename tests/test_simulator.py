"""Quorvex_Simulator and Quorvex_Percentage.

The differential tests run the module and the plain-Python statement of the
rule (oracle.py) under the same seed of the host's shared generator and
require the same answer, or the same exception with the same message, and
the generator left in the same state (the same draws, one per spin).
"""

import contextlib
import decimal
import io
import math
import random
from decimal import Decimal
from fractions import Fraction

import pytest

import Quorvex
import oracle
from fresh import run_python

WAIT_LINE = "Please wait while calculating the probability ...\n"


def outcome(function, args, seed):
    """What `function(*args)` gives after random.seed(seed), and the state
    the generator is left in."""
    random.seed(seed)
    try:
        value = function(*args)
        got = ("value", type(value), value)
    except Exception as exc:  # the exception itself is the result compared
        got = ("error", type(exc), str(exc))
    return got, random.getstate()


# --- generated cases ----------------------------------------------------------

class FloatAmount(float):
    pass


class IntAmount(int):
    pass


def number(rng, kind, low, high):
    """A number of the given kind between low and high, with at most three
    decimals unless it is an integer."""
    if kind == "int":
        return rng.randint(math.ceil(low), max(math.ceil(low), math.floor(high)))
    thousandths = rng.randint(math.ceil(low * 1000), math.floor(high * 1000))
    if kind == "float":
        return thousandths / 1000
    if kind == "decimal":
        return Decimal(thousandths).scaleb(-3)
    if kind == "fraction":
        return Fraction(thousandths, 1000)
    if kind == "float-subclass":
        return FloatAmount(thousandths / 1000)
    if kind == "int-subclass":
        return IntAmount(thousandths // 1000)
    raise AssertionError(kind)


def amounts(rng, kinds, goal=(1, 150), loss=(0, 120)):
    """(base_unit, initial_balance, goal, max_loss), each of a kind drawn from
    `kinds`; goal and loss ranges in base units, which keeps plays short."""
    pick = [rng.choice(kinds) for _ in range(4)]
    base_unit = number(rng, pick[0], 1 if pick[0] in ("int", "int-subclass") else 0.001, 5)
    unit = float(base_unit)
    initial_balance = number(rng, pick[1], 0, 3000)
    goal_value = number(rng, pick[2], goal[0] * unit, goal[1] * unit)
    max_loss = number(rng, pick[3], loss[0] * unit, loss[1] * unit)
    return base_unit, initial_balance, goal_value, max_loss


def on_the_bounds(rng):
    """Two-decimal amounts where exact bookkeeping lands the balance right on
    the goal and the bet right on the loss floor: there the rounding of each
    step decides whether play goes on."""
    cents = rng.randint(1, 500)
    gains = 8 * rng.randint(0, 6) + 10 * rng.randint(0, 3) + 16 * rng.randint(0, 2) or 8
    misses = 2 ** rng.randint(1, 5) - 1
    return (cents / 100, rng.randint(0, 300_000) / 100, gains * cents / 100,
            20 * misses * cents / 100 + rng.choice([0, 0, 8 * cents / 100]))


def scaled(rng, kind):
    """Amounts of ordinary proportions at a large scale: integers around and
    beyond 2**53 and 2**63, floats where two decimals run out of precision."""
    base_unit, initial_balance, goal, max_loss = amounts(rng, ["int"])
    if kind == "int":
        scale = 2 ** rng.randint(45, 70) + rng.randint(0, 999)
        return base_unit * scale, initial_balance * scale + rng.randint(-5, 5), goal * scale, max_loss * scale
    scale = 10.0 ** rng.uniform(11, 17)
    return (base_unit * scale, initial_balance * scale + rng.choice([0, 0.125, 0.005]),
            goal * scale, max_loss * scale)


NUMBERS = ["int", "float", "decimal", "fraction"]

SCENARIOS = {
    "int": lambda rng: amounts(rng, ["int"]),
    "float": lambda rng: amounts(rng, ["float"]),
    "int-and-float": lambda rng: amounts(rng, ["int", "float"]),
    "on-the-bounds": on_the_bounds,
    "large-int": lambda rng: scaled(rng, "int"),
    "large-float": lambda rng: scaled(rng, "float"),
    "goal-0-and-below": lambda rng: amounts(rng, ["int", "float"], goal=(-40, 0)),
    "loss-below-20-units": lambda rng: amounts(rng, ["int", "float"], loss=(0, 19.99)),
    "decimal": lambda rng: amounts(rng, ["decimal"]),
    "fraction": lambda rng: amounts(rng, ["fraction"]),
    "decimal-and-int": lambda rng: amounts(rng, ["decimal", "int"]),
    "fraction-and-float": lambda rng: amounts(rng, ["fraction", "float", "int"]),
    # Mixing Decimal with float or Fraction fails in the host's arithmetic;
    # where and with which message must be the same.
    "any-number": lambda rng: amounts(rng, NUMBERS),
    "subclasses-and-bool": lambda rng: tuple(
        rng.choice([True, v]) for v in amounts(rng, ["float-subclass", "int-subclass", "int"])
    ),
}

CASES_PER_SCENARIO = 400


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_simulator_matches_the_plain_statement(scenario):
    rng = random.Random(f"simulator-{scenario}")
    differences, answers = [], set()
    for _ in range(CASES_PER_SCENARIO):
        args = SCENARIOS[scenario](rng)
        seed = rng.getrandbits(32)
        want, want_state = outcome(oracle.simulator, args, seed)
        got, got_state = outcome(Quorvex.Quorvex_Simulator, args, seed)
        answers.add(want[2] if want[0] == "value" else want[1].__name__)
        if got != want or got_state != want_state:
            state = "same" if got_state == want_state else "different"
            differences.append(f"{args!r} seed {seed}: module {got}, oracle {want}, generator {state}")
    assert not differences, f"{len(differences)} differences, first ones:\n" + "\n".join(differences[:5])
    # The scenario reached the outcomes it is meant for.
    expected = {
        "goal-0-and-below": {"yes"},
        "loss-below-20-units": {"no"},
        "any-number": {"yes", "no", "TypeError"},
    }.get(scenario, {"yes", "no"})
    assert expected <= answers


class Traced(float):
    """A float amount that logs every operation the host performs on it, so
    that the module's sequence of host operations can be held against the
    plain statement's: the same operations, on the same values, in the same
    order (both sides of the window computed afresh at every test)."""

    log = []


def _traced(name):
    def operation(self, *others):
        result = getattr(float, name)(self, *others)
        Traced.log.append((name, repr(float(self)), repr(others)))
        return Traced(result) if type(result) is float else result
    return operation


for _name in ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
              "__rtruediv__", "__round__", "__lt__", "__le__", "__gt__", "__ge__", "__eq__"]:
    setattr(Traced, _name, _traced(_name))


def traced_run(function, args, seed):
    Traced.log = []
    got, state = outcome(function, args, seed)
    return got, state, Traced.log


def test_simulator_performs_the_hosts_operations_in_the_same_order():
    rng = random.Random("traced")
    differences = []
    for _ in range(300):
        base_unit, *rest = amounts(rng, ["int", "float"])
        # The base unit stays plain: its opening bet is then checked for being
        # above 0 without an operation showing up in the log.
        args = (base_unit, *(Traced(v) if rng.random() < 0.7 else v for v in rest))
        seed = rng.getrandbits(32)
        want = traced_run(oracle.simulator, args, seed)
        got = traced_run(Quorvex.Quorvex_Simulator, args, seed)
        if got != want:
            differences.append(f"{args!r} seed {seed}: {got[0]} / {want[0]}, "
                               f"{len(got[2])} / {len(want[2])} operations")
    assert not differences, "\n".join(differences[:5])


@pytest.mark.parametrize(
    "context",
    [
        {"prec": 4},
        {"rounding": decimal.ROUND_UP},  # round(x, 2) follows the context
        {"traps": [decimal.Inexact]},
    ],
    ids=repr,
)
def test_decimal_amounts_follow_the_hosts_decimal_context(context):
    rng = random.Random(f"context-{context}")
    for _ in range(150):
        args = amounts(rng, ["decimal", "int"])
        seed = rng.getrandbits(32)
        with decimal.localcontext(**context):
            want = outcome(oracle.simulator, args, seed)
        with decimal.localcontext(**context):
            got = outcome(Quorvex.Quorvex_Simulator, args, seed)
        assert got == want, args


@pytest.mark.parametrize(
    "args",
    [
        (1, 1000, 50, 60),
        (0.5, 250.25, 20.5, 100.75),
        (2, 333.333, 41.5, 80),
        (Decimal("1.5"), Decimal("500"), 30, Decimal("50")),
    ],
    ids=repr,
)
def test_percentage_matches_the_plain_statement(args):
    want, want_state = outcome(lambda *a: oracle.percentage(*a, True), args, 7)
    got, got_state = outcome(lambda *a: Quorvex.Quorvex_Percentage(*a, True), args, 7)
    assert got == want
    assert got[1] is float and 0.0 < got[2] < 100.0
    assert got_state == want_state


# --- the rule on scripted spins ---------------------------------------------------

@pytest.fixture
def wheel(monkeypatch):
    """The host's random.randint replaced by a script of winning numbers; the
    script records that every draw asks for 0 to 36."""
    script = {"numbers": [], "drawn": 0}

    def randint(low, high):
        assert (low, high) == (0, 36)
        assert script["numbers"], "more spins than scripted"
        script["drawn"] += 1
        return script["numbers"].pop(0)

    monkeypatch.setattr(random, "randint", randint)
    return script


@pytest.mark.parametrize(
    "args, numbers, answer",
    [
        # miss, half hit, zero hit: 80, 96.0, 112.0 reaches 110
        ((1, 100, 10, 100), [7, 29, 0], "yes"),
        # after a miss the doubled bet (40) does not fit above 50: 80 < 50 + 40
        ((1, 100, 10, 50), [7], "no"),
        ((1, 100, 0, 100), [], "yes"),  # goal 0: no spin
        ((1, 100, -5, 100), [], "yes"),
        ((1, 100, 10, 19), [], "no"),  # the opening bet of 20 does not fit
        ((1, 100.004, 0, 100), [0], "yes"),  # starts at 100.0, below 100.004
        ((1, 100, 10, 100), [13], "yes"),  # six-line hit: 80 + 30 = 110
        ((1, 100, 10, 100), [18], "yes"),
        ((1, 100, 10, 100), [19, 36], "yes"),  # half hits: 108, then 116
        ((1, 100, 10, 100), [12, 1], "no"),  # 1 to 12 always miss: 80, 40, then 80 does not fit
        # a hit resets the bet to 20: 80, 96.0, 104.0, 112.0 (a bet kept at 40
        # would reach 112.0 a spin early)
        ((1, 100, 10, 100), [12, 19, 19, 19], "yes"),
        ((0.5, 100, 5, 100), [24, 0], "yes"),  # bet 10.0: 104.0 < 105, then 112.0
    ],
)
def test_scripted_spins(wheel, args, numbers, answer):
    wheel["numbers"] = list(numbers)
    result = Quorvex.Quorvex_Simulator(*args)
    assert type(result) is str and result == answer
    assert wheel["numbers"] == [] and wheel["drawn"] == len(numbers)


def test_same_seed_same_answer():
    answers = set()
    for _ in range(2):
        random.seed(2024)
        answers.add(tuple(Quorvex.Quorvex_Simulator(1, 1000, 200, 500) for _ in range(50)))
    assert len(answers) == 1 and set(answers.pop()) == {"yes", "no"}


# --- a base unit that cannot move the balance ----------------------------------

@pytest.mark.parametrize(
    "base_unit, initial_balance, goal, max_loss, answer",
    [
        (0, 100, 10, 100, ValueError),
        (0.0, 100, 10, 100, ValueError),
        (-0.0, 100, 10, 100, ValueError),
        (0.0002, 100, 10, 100, ValueError),  # 20 x 0.0002 = 0.004 rounds to 0.0
        (-1, 100, 10, 100, ValueError),
        (Decimal("0.0001"), 100, 10, 100, ValueError),
        (Fraction(0), 100, 10, 100, ValueError),
        (0.00025, 100, 10, 0.001, "no"),  # 0.005 rounds up to 0.01; 0.01 > 0.001 closes the window
        (0, 100, 0, 100, "yes"),  # the window is closed at the first test
        (0, 100.5, -1, 100, "yes"),
        (0, 100, 10, -1, "no"),  # 100 >= 101 + 0 fails
        (-1, 100, 10, -30, "no"),  # 100 >= 130 - 20 fails
        (math.nan, 100, 10, 100, "no"),  # a NaN bet never fits
    ],
)
def test_base_unit_without_an_opening_bet(base_unit, initial_balance, goal, max_loss, answer):
    random.seed(1)
    before = random.getstate()
    args = (base_unit, initial_balance, goal, max_loss)
    if answer is ValueError:
        with pytest.raises(ValueError, match="base_unit"):
            Quorvex.Quorvex_Simulator(*args)
        assert random.getstate() == before  # refused before the first draw
    else:
        assert Quorvex.Quorvex_Simulator(*args) == oracle.simulator(*args) == answer


def test_percentage_passes_the_refusal_on_after_the_waiting_line():
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(ValueError):
        Quorvex.Quorvex_Percentage(0, 100, 10, 100, False)
    assert out.getvalue() == WAIT_LINE


# --- Quorvex_Percentage: the waiting line and the result ---------------------------

class Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value

    def __repr__(self):
        return f"Truth({self.value})"


@pytest.mark.parametrize(
    "already_checked, printed",
    [
        (True, ""), (1, ""), ("yes", ""), (" ", ""), ([0], ""), (2.5, ""), (Truth(True), ""), (object(), ""),
        (False, WAIT_LINE), (0, WAIT_LINE), (None, WAIT_LINE), ("", WAIT_LINE), ([], WAIT_LINE),
        (0.0, WAIT_LINE), ({}, WAIT_LINE), (Truth(False), WAIT_LINE),
    ],
    ids=lambda value: "object()" if type(value) is object else repr(value),  # the same in every run
)
def test_waiting_line(already_checked, printed):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = Quorvex.Quorvex_Percentage(1, 100, 0, 100, already_checked)
    assert out.getvalue() == printed
    assert result == 100.0


def test_waiting_line_goes_through_the_hosts_print_before_the_first_run(monkeypatch):
    events = []
    monkeypatch.setattr("builtins.print", lambda *a, **k: events.append(("print", a, k)))
    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", lambda *a: events.append("run") or "no")
    assert Quorvex.Quorvex_Percentage(1, 100, 10, 100, 0) == 0.0
    assert events[0] == ("print", ("Please wait while calculating the probability ...",), {})
    assert events[1:] == ["run"] * 10000


def test_truth_test_that_fails_stops_before_any_run(monkeypatch):
    class Undecided:
        def __bool__(self):
            raise RuntimeError("no truth value")

    runs = []
    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", lambda *a: runs.append(a) or "yes")
    out = io.StringIO()
    with contextlib.redirect_stdout(out), pytest.raises(RuntimeError, match="no truth value"):
        Quorvex.Quorvex_Percentage(1, 100, 10, 100, Undecided())
    assert runs == [] and out.getvalue() == ""


@pytest.mark.parametrize(
    "args, percentage",
    [
        ((1, 100, 0, 100), 100.0),  # no spin, every run reached the goal
        ((1, 100.25, -3, 100), 100.0),
        ((1, 100, 10, 19), 0.0),  # the opening bet never fits
        ((Decimal(1), 100, 10, 19), 0.0),
        ((Fraction(1, 2), 100, 0, 0), 100.0),
    ],
    ids=repr,
)
def test_percentage_is_a_float_also_at_the_ends(args, percentage):
    result = Quorvex.Quorvex_Percentage(*args, True)
    assert type(result) is float and result == percentage


@pytest.mark.parametrize("successes, percentage", [(4567, 45.67), (1, 0.01), (9999, 99.99), (3333, 33.33)])
def test_percentage_counts_runs_that_answer_yes(monkeypatch, successes, percentage):
    answers = iter(["yes"] * successes + ["no", "yes ", "Yes", None] * 10000)
    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", lambda *a: next(answers))
    result = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    assert type(result) is float and result == percentage


def test_an_error_in_a_run_ends_the_call(monkeypatch):
    calls = []

    def simulator(*args):
        calls.append(args)
        if len(calls) == 3:
            raise ZeroDivisionError("run 3")
        return "yes"

    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", simulator)
    with pytest.raises(ZeroDivisionError, match="run 3"):
        Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    assert len(calls) == 3


def test_a_value_of_the_wrong_kind_fails_with_the_hosts_error():
    for args in [("1", 100, 10, 100), (1, None, 10, 100), (1, 100, "10", 100), (1, 100, 10, [100])]:
        want, _ = outcome(oracle.simulator, args, 3)
        got, _ = outcome(Quorvex.Quorvex_Simulator, args, 3)
        assert want[0] == "error" and got == want


# --- Ctrl+C -------------------------------------------------------------------

INTERRUPT = """
    import math, random, signal
    import ctrl_c, Quorvex

    signal.signal(signal.SIGINT, signal.default_int_handler)
    {setup}
    # A real SIGINT, as a Ctrl+C at the console sends, once the process has
    # spent a third of a second of processor time: the call is under way by
    # then on any machine, and none of them ends on its own that soon.
    ctrl_c.arm(0.3)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted")
    else:
        print("finished")
"""


@pytest.mark.parametrize(
    "setup, call",
    [
        ("", "Quorvex.Quorvex_Simulator(1, 100, math.inf, math.inf)"),
        # Draws from a native function: no Python code runs in the loop.
        ("random.randint = max", "Quorvex.Quorvex_Simulator(1, 100, math.inf, math.inf)"),
        ("", "Quorvex.Quorvex_Percentage(1, 100, 2000, 10**9, True)"),
        ("random.randint = max", "Quorvex.Quorvex_Percentage(1, 100, 10**5, 100, True)"),
        # Runs of a native function that takes a while and never looks at
        # signals: only the percentage's own loop can notice the Ctrl+C.
        ("Quorvex.Quorvex_Simulator = str.replace",
         "Quorvex.Quorvex_Percentage('a' * 10**7, 'a', 'b', -1, True)"),
    ],
    ids=["simulator", "simulator-native-draws", "percentage", "percentage-native-draws",
         "percentage-native-runs"],
)
def test_ctrl_c_stops_long_loops(setup, call):
    # A loop that never looks at its signals outlives the generous time-out.
    child = run_python(INTERRUPT.format(setup=setup, call=call), timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split()[-1:] == ["interrupted"], child.stdout

"""Hostile arguments and a misbehaving host against the calculation functions
of Quorvex: the simulator, the success probability and the optimal base unit.

Each example runs the module's function and the plain-Python statement of
the same call on freshly built copies of the same hostile values, and asks
that both end the same way: the same result, or the same error with the same
text, after the same host calls, the same printed lines and the same draws
from the host's generator.
"""

import builtins
import contextlib
import math
import random

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import oracle
import Quorvex
import _quorvex_probe
import Rotavo
import recorder
from hostile import (BadTruth, HostError, Recipe, counted_looks, examples, hostile_objects,
                     limit, numbers, on_stream_of, one_hostile_among, outcome, plays, shape,
                     plain, replaced, scalars, std_streams_open, values)
from turn_support import deadline, handler_at_first_check


class DrawBudget(Exception):
    """Ends a play that the window keeps open: the same draw ends both runs."""


@contextlib.contextmanager
def host_generator(budget, draws=()):
    """random.randint as a host that replaced it: the shared generator's
    numbers, or the values the recipes in `draws` build, in turn; the call
    after `budget` draws raises DrawBudget."""
    stock = random.randint
    count = 0

    def randint(low, high):
        nonlocal count
        count += 1
        if count > budget:
            raise DrawBudget(f"draw {count}")
        number = stock(low, high)
        return draws[(count - 1) % len(draws)]() if draws else number

    random.randint = randint
    try:
        yield
    finally:
        random.randint = stock


@contextlib.contextmanager
def printed_lines():
    """builtins.print, as the module looks it up, recording its lines."""
    lines = []
    stock = builtins.print
    builtins.print = lambda *args, **kwargs: lines.append(args)
    try:
        yield lines
    finally:
        builtins.print = stock


# NotImplemented as a truth value: the host warns, for the module as for itself.
pytestmark = pytest.mark.filterwarnings(
    "ignore:NotImplemented should not be used in a boolean context:DeprecationWarning")


@pytest.fixture(autouse=True)
def streams_stay_open():
    yield
    assert std_streams_open()


# ------------------------------------------------------------ the references

def reference_simulator(base_unit, initial_balance, goal, max_loss):
    """The plain statement with the module's one guard: a play whose window
    is open with an opening bet of 0 or less would never end, and is refused."""
    balance = round(initial_balance, 2)
    bet_amount = round(20 * base_unit, 2)
    first = True
    while balance < initial_balance + goal and balance >= (initial_balance - max_loss) + bet_amount:
        if first:
            if not bet_amount > 0:
                raise ValueError(
                    f"base_unit gives an opening bet of {bet_amount!r} (20 base units rounded to "
                    "two decimals); it must be above 0, or the play never ends")
            first = False
        balance = round(balance - bet_amount, 2)
        result = random.randint(0, 36)
        if result in [0] + list(range(13, 19)) + list(range(19, 37)):
            if result in [0]:
                balance = round(balance + (36 * bet_amount) / 20, 2)
            elif result in list(range(13, 19)):
                balance = round(balance + (6 * bet_amount) / 4, 2)
            elif result in list(range(19, 37)):
                balance = round(balance + (28 * bet_amount) / 20, 2)
            bet_amount = round(20 * base_unit, 2)
        else:
            bet_amount = round(2 * bet_amount, 2)
    return "yes" if balance >= initial_balance + goal else "no"


def reference_percentage(base_unit, initial_balance, goal, max_loss, already_checked):
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    for _ in range(10000):
        if Quorvex.Quorvex_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return round((result * 100) / 10000, 2)


def reference_optimal(casino, table, currency, initial_balance, goal, max_loss):
    print("Please wait while calculating the optimal base unit ...")
    base_units = Rotavo.get_base_units(casino, table, currency)
    return oracle.optimal_base_unit(base_units, initial_balance, goal, max_loss,
                                    estimate=Quorvex.Quorvex_Percentage)


def both_runs(native, reference, recipes, seed=0, budget=None, draws=()):
    """Runs `native` and `reference` on fresh values from `recipes`; returns
    each run's (outcome, printed lines, host calls, generator state)."""
    runs = []
    for fn in (native, reference):
        recorder.reset()
        random.seed(seed)
        args = [r() for r in recipes]
        gen = host_generator(budget, draws) if budget is not None else contextlib.nullcontext()
        with printed_lines() as lines, gen:
            result = outcome(fn, *args)
        if result[0] == "ok":
            result = ("ok", shape(result[1]))
        runs.append((result, lines, recorder.names(), random.getstate()))
    return runs


# ------------------------------------------------------------ the simulator

draw_values = st.lists(st.one_of(st.integers(-2, 40).map(plain), scalars(), hostile_objects()),
                       min_size=1, max_size=5)


@examples(300)
@given(args=st.tuples(numbers(), numbers(), numbers(), numbers()), seed=st.integers(0, 3))
def test_simulator_on_hostile_amounts_behaves_as_the_host(args, seed):
    native, reference = both_runs(Quorvex.Quorvex_Simulator, reference_simulator, args,
                                  seed=seed, budget=400)
    assert native == reference


@examples(300)
@given(args=one_hostile_among(plays()), seed=st.integers(0, 3))
def test_simulator_where_one_amount_fails_late_behaves_as_the_host(args, seed):
    native, reference = both_runs(Quorvex.Quorvex_Simulator, reference_simulator, args,
                                  seed=seed, budget=400)
    assert native == reference


@examples(150)
@given(args=st.tuples(numbers(), numbers(), numbers(), numbers()), draws=draw_values)
def test_simulator_with_a_host_generator_that_draws_anything(args, draws):
    native, reference = both_runs(Quorvex.Quorvex_Simulator, reference_simulator, args,
                                  budget=60, draws=draws)
    assert native == reference


# ------------------------------------------------------ the success probability

answers = st.lists(st.one_of(
    st.sampled_from(["yes", "no", b"yes", "Yes", None, 1, True]).map(plain),
    st.just(Recipe(BadTruth, "BadTruth()")),
    hostile_objects(),
), min_size=1, max_size=4)


class StubSimulator:
    """Quorvex_Simulator as a host that replaced it: its answers in turn
    (built once per run), after checking it was handed the call's own
    arguments."""

    def __init__(self, answer_recipes, expected):
        self.answers = [r() for r in answer_recipes]
        self.expected = expected
        self.runs = 0

    def __call__(self, *args, **kwargs):
        assert kwargs == {} and len(args) == 4
        assert all(a is e for a, e in zip(args, self.expected))
        self.runs += 1
        return self.answers[self.runs % len(self.answers)]


@examples(60)
@given(args=st.tuples(values(), values(), values(), values(), values()), stub_answers=answers)
def test_percentage_with_hostile_arguments_and_simulator(args, stub_answers):
    outcomes = []
    for fn in (Quorvex.Quorvex_Percentage, reference_percentage):
        call_args = [r() for r in args]
        stub = StubSimulator(stub_answers, call_args[:4])
        with replaced(Quorvex, "Quorvex_Simulator", stub), printed_lines() as lines:
            result = outcome(fn, *call_args)
        outcomes.append((result, lines, stub.runs))
    assert outcomes[0] == outcomes[1]


# ------------------------------------------------------ the optimal base unit

candidates = st.one_of(
    st.lists(numbers(), max_size=4).map(lambda rs: Recipe(lambda: [r() for r in rs], repr(rs))),
    st.lists(numbers(), max_size=3).map(
        lambda rs: Recipe(lambda: tuple(r() for r in rs), f"tuple({rs!r})")),
    values(),
)


class StubPercentage:
    """Quorvex_Percentage as a host that replaced it."""

    def __init__(self, answer_recipes):
        self.answers = answer_recipes
        self.calls = 0

    def __call__(self, base_unit, initial_balance, goal, max_loss, already_checked):
        assert already_checked is True
        self.calls += 1
        return self.answers[self.calls % len(self.answers)]()


percentages = st.lists(st.one_of(
    st.sampled_from([0.0, 12.5, 100.0, -0.0, float("nan"), 7]).map(plain),
    st.just(Recipe(BadTruth, "BadTruth()")),
    hostile_objects(),
), min_size=1, max_size=3)


@examples(200)
@given(args=st.tuples(values(), values(), values(), numbers(), numbers(), numbers()),
       base_units=candidates, estimates=percentages, failing_host=st.booleans())
def test_optimal_base_unit_with_hostile_candidates_and_estimates(
        args, base_units, estimates, failing_host):
    outcomes = []
    for fn in (Quorvex.Quorvex_Optimal_Base_Unit, reference_optimal):
        recorder.reset()
        if failing_host:
            recorder.answers["get_base_units"] = [HostError("get_base_units failed")]
        else:
            recorder.answers["get_base_units"] = [base_units()]
        stub = StubPercentage(estimates)
        with replaced(Quorvex, "Quorvex_Percentage", stub), printed_lines() as lines:
            result = outcome(fn, *[r() for r in args])
        if result[0] == "ok":
            result = ("ok", shape(result[1]))
        outcomes.append((result, lines, stub.calls, recorder.names()))
    recorder.reset()
    assert outcomes[0] == outcomes[1]


# ------------------------------------------------------------ argument binding

PARAMETERS = {
    "Quorvex_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Quorvex_Percentage": ["base_unit", "initial_balance", "goal", "max_loss", "already_checked"],
    "Quorvex_Optimal_Base_Unit": ["casino", "table", "currency", "initial_balance", "goal",
                                  "max_loss"],
}


@pytest.mark.parametrize("function", sorted(PARAMETERS))
@examples(150)
@given(data=st.data())
def test_argument_binding_takes_exactly_the_parameters(function, data):
    """Any mix of positional and keyword arguments binds, in parameter order,
    exactly when the parameters are each given once; otherwise TypeError."""
    names = PARAMETERS[function]
    npos = data.draw(st.integers(0, len(names) + 1))
    keywords = data.draw(st.lists(st.sampled_from(names + ["stake", "Goal", "liveStats"]),
                                  unique=True, max_size=len(names) + 1))
    tokens = [object() for _ in range(npos + len(keywords))]
    positional, named = tokens[:npos], dict(zip(keywords, tokens[npos:]))

    fn = getattr(Quorvex, function)
    seen = []

    def record_call(*args):
        seen.append(args)
        return "no"

    recorder.reset()
    # No candidates: the search fails in max() once it has called the host.
    recorder.answers["get_base_units"] = lambda *a: seen.append(a) or []
    given_names = names[:npos] + keywords
    binds = npos <= len(names) and sorted(given_names) == sorted(names)

    with replaced(Quorvex, "Quorvex_Simulator", record_call), printed_lines():
        if not binds:
            with pytest.raises(TypeError):
                fn(*positional, **named)
            assert seen == []
            return
        result = outcome(fn, *positional, **named)
    if function == "Quorvex_Simulator":
        # The simulator's own arithmetic meets the tokens first.
        assert result[:2] == ("error", "TypeError") and "round" in result[2]
        return
    bound = dict(zip(names[:npos], positional)) | named
    in_order = [bound[n] for n in names]
    if function == "Quorvex_Percentage":
        assert all(a is b for a, b in zip(seen[0], in_order[:4]))
    else:
        assert all(a is b for a, b in zip(seen[0], in_order[:3]))
    recorder.reset()


# ------------------------------------------- plain amounts at the extremes

EXTREMES = [0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, 1e-300, 0.005, 0.0049999,
            0.015, 2.675, 1e15, 2.0 ** 53, 2.0 ** 53 + 2, 1e308, 2 ** 53, 2 ** 53 + 1,
            -(2 ** 53), 2 ** 63, 2 ** 64 + 5, -(2 ** 70), 0, 1, -1]


def extreme_plays():
    """(base_unit, initial_balance, goal, max_loss) as exact host ints and
    floats: a play of a bounded length in units of the opening bet, with
    now and then one amount at an extreme of the native ranges."""
    unit = st.one_of(st.sampled_from([0.0005, 0.001, 0.01, 0.25, 1, 3, 0.3, 1e6, 2 ** 40,
                                      1e12, 12345.678]),
                     st.floats(0.0005, 1e7), st.integers(1, 10 ** 6))

    def amounts(t):
        u, scale_b, scale_g, scale_l, as_int, place, extreme = t
        bet = 20 * u
        values = [u, bet * scale_b, bet * scale_g, bet * scale_l]
        if as_int and isinstance(u, int):
            values = [int(v) for v in values]
        if place < 4:
            values[place] = extreme
        return tuple(plain(v) for v in values)

    return st.tuples(unit, st.floats(0, 200), st.floats(-2, 50), st.floats(0, 100),
                     st.booleans(), st.integers(0, 8), st.sampled_from(EXTREMES)).map(amounts)


@pytest.fixture(params=["direct", "tuple"])
def native_simulator(request):
    """The module's simulator with the generator's state read in place, and
    the probe's copy of it reading the state through getstate/setstate."""
    if request.param == "direct":
        yield Quorvex.Quorvex_Simulator
        return
    before = _quorvex_probe.access()
    _quorvex_probe.set_access("tuple")
    try:
        yield _quorvex_probe.Quorvex_Simulator
    finally:
        _quorvex_probe.set_access(before)


# The longest play the plain statement replays, in spins.
REPLAYED_SPINS = 10000
# The longest native play an example waits for, in spins: a play that the
# window keeps open is cut once it has played this many, and left out. Its
# slowest spins (amounts far from whole cents) take a second for this many.
LONGEST_PLAY = 2 ** 20


@examples(100)
@given(args=extreme_plays(), seed=st.integers(0, 2 ** 64))
# A bet of -0.0 is refused by its own name, sign and all.
@example(args=(plain(-0.0), plain(0.0), plain(0.01), plain(0.0)), seed=0)
def test_simulator_on_extreme_plain_amounts_draws_as_the_host(native_simulator, args, seed):
    """The amounts the native path takes (exact ints and floats), at the
    edges of its ranges: the result and the generator's state after the
    call are the host's own, draw for draw."""
    amounts = [r() for r in args]
    spins_per_look = _quorvex_probe.spins_per_check()
    random.seed(seed)
    seeded = random.getstate()
    with limit(None), counted_looks(LONGEST_PLAY // spins_per_look) as looks:
        native = outcome(looks.counted(native_simulator), *amounts)
    native_state = random.getstate()
    if _quorvex_probe.spins_between(seeded, native_state, REPLAYED_SPINS) is None:
        # Too many spins for the plain statement to replay here: the state
        # is the seeded stream's after whole draws, no more of them than the
        # looks at signals the call made let it play.
        played = _quorvex_probe.spins_between(seeded, native_state,
                                              (looks.seen + 1) * spins_per_look)
        assert played is not None and played > REPLAYED_SPINS
        return
    random.seed(seed)
    expected = outcome(reference_simulator, *[r() for r in args])
    assert native == expected
    assert native_state == random.getstate()


def test_a_play_of_tens_of_millions_of_spins_ends_on_the_seeded_stream(native_simulator):
    """A play far past what an example waits for (about 84 million spins,
    over 200,000 blocks of the generator's words, in a tenth of a second
    natively): the state after it is the seeded stream's after whole draws,
    within the spins its looks at signals let it play."""
    spins_per_look = _quorvex_probe.spins_per_check()
    random.seed(0)
    seeded = random.getstate()
    with counted_looks(2 ** 30 // spins_per_look) as looks:
        assert looks.counted(native_simulator)(0.005, 5884000.0, 1471000.0, 441300.0) == "no"
    played = _quorvex_probe.spins_between(seeded, random.getstate(),
                                          (looks.seen + 1) * spins_per_look)
    assert played is not None and played > 80_000_000


# ------------------------------------------- the generator changed mid-call


@pytest.mark.parametrize("change", ["reseed", "new instance", "no instance", "randint replaced",
                                    "class method replaced", "state set"])
def test_estimate_follows_a_generator_changed_while_it_runs(change):
    """A signal handler (host code that runs at the module's checkpoints)
    changes the shared generator at the first checkpoint of a native
    estimate: the draws after it come from the generator as the handler
    left it."""
    stock_inst, stock_randint, stock_class_randint = random._inst, random.randint, \
        random.Random.randint
    replacement = random.Random(3)
    seeded = random.Random(1).getstate()
    changed = []

    def handler(signum, frame):
        changed.append(stock_inst.getstate() != seeded)  # the estimate had drawn already
        if change == "reseed":
            random.seed(7)
        elif change == "new instance":
            random._inst, random.randint = replacement, replacement.randint
        elif change == "no instance":
            del random._inst
        elif change == "randint replaced":
            random.randint = lambda a, b: replacement.randint(a, b)
        elif change == "class method replaced":
            random.Random.randint = lambda self, a, b: stock_class_randint(self, a, b)
        elif change == "state set":
            random.setstate(random.Random(9).getstate())

    random.seed(1)
    try:
        with deadline(), handler_at_first_check(handler):
            result = Quorvex.Quorvex_Percentage(1, 1000, 50, 500, False)
    finally:
        random.Random.randint = stock_class_randint
        random._inst, random.randint = stock_inst, stock_randint
    assert changed == [True], "the handler did not run inside the native work"
    assert 0.0 <= result <= 100.0
    if change == "reseed":
        assert on_stream_of(7, stock_inst.getstate())
    elif change == "state set":
        assert on_stream_of(9, stock_inst.getstate())
    elif change in ("new instance", "randint replaced"):
        assert on_stream_of(3, replacement.getstate())
        assert replacement.getstate() != random.Random(3).getstate()
        assert on_stream_of(1, stock_inst.getstate())
    else:
        assert on_stream_of(1, stock_inst.getstate())

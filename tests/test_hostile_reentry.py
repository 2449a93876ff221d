"""Host operations that call back into the modules mid-call, or replace the
module's functions while a call runs: the calls go on as the host's own
semantics would have them (each function looked up by name at the moment
it is called), and nothing crashes.
"""

import builtins
import random
import sys

import pytest

import oracle
import Quorvex
import Rotavo
from hostile import HostError, replaced


@pytest.fixture(autouse=True)
def quiet():
    with replaced(builtins, "print", lambda *a, **k: None):
        yield


@pytest.fixture
def namespace():
    """The module's namespace, put back as it was after the test."""
    saved = dict(vars(Quorvex))
    yield vars(Quorvex)
    vars(Quorvex).clear()
    vars(Quorvex).update(saved)


# ------------------------------------------------- the success probability

class Switching:
    """A simulator that, on its run number `at`, does `act` to the module's
    namespace; it answers "yes" on every third run."""

    def __init__(self, at, act):
        self.at, self.act, self.runs = at, act, 0

    def __call__(self, *args):
        self.runs += 1
        if self.runs == self.at:
            self.act()
        return "yes" if self.runs % 3 == 0 else "no"


@pytest.mark.parametrize("act, expected", [
    # Replaced by a simulator that always says yes: the later runs count it.
    (lambda: setattr(Quorvex, "Quorvex_Simulator", lambda *a: "yes"),
     round((100 // 3 + (10000 - 100)) * 100 / 10000, 2)),
    # Removed: the next run finds no function of that name.
    (lambda: delattr(Quorvex, "Quorvex_Simulator"), NameError),
    # Replaced by something that cannot be called.
    (lambda: setattr(Quorvex, "Quorvex_Simulator", None), TypeError),
    # The whole namespace emptied under the running call.
    (lambda: vars(Quorvex).clear(), NameError),
])
def test_percentage_follows_a_simulator_replaced_while_it_runs(namespace, act, expected):
    simulate = Switching(100, act)
    Quorvex.Quorvex_Simulator = simulate
    if isinstance(expected, float):
        assert Quorvex.Quorvex_Percentage(1, 100, 10, 100, True) == expected
        assert simulate.runs == 100
    else:
        percentage = namespace["Quorvex_Percentage"]
        with pytest.raises(expected):
            percentage(1, 100, 10, 100, True)


def test_percentage_inside_its_own_simulator():
    """The simulator itself asks for an estimate on its first run: the inner
    call runs whole (10000 runs of this same simulator, as the namespace
    holds it) before the outer run answers."""
    runs = []
    inner = []

    def simulate(*args):
        runs.append(args)
        if len(runs) == 1:
            inner.append(Quorvex.Quorvex_Percentage(1, 100, 0, 100, True))
        return "yes" if len(runs) % 2 else "no"

    with replaced(Quorvex, "Quorvex_Simulator", simulate):
        outer = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    # Runs 2 to 10001 are the inner call's, 1 and 10002 to 20000 the outer's.
    assert inner == [50.0]
    assert outer == round((1 + 4999) * 100 / 10000, 2)
    assert len(runs) == 20000 and runs[1] == (1, 100, 0, 100) and runs[-1] == (1, 100, 10, 100)


# ------------------------------------------------- the optimal base unit

def both(candidates, estimate, seed=1):
    """The module's search and the plain statement, each on a fresh list,
    under the same seed; (result or error, generator state) of each."""
    runs = []
    for search in ("native", "plain"):
        units = list(candidates)
        random.seed(seed)
        with replaced(Rotavo, "get_base_units", lambda *a: units), \
                replaced(Quorvex, "Quorvex_Percentage", estimate(units)):
            try:
                if search == "native":
                    result = Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", 1000, 50, 500)
                else:
                    result = oracle.optimal_base_unit(Rotavo.get_base_units("c", "t", "EUR"),
                                                      1000, 50, 500,
                                                      estimate=Quorvex.Quorvex_Percentage)
            except Exception as e:  # noqa: BLE001
                result = (type(e).__name__, str(e))
        runs.append((result, list(units), random.getstate()))
    return runs


def growing(units):
    """Each estimate appends one more candidate, three times."""
    def estimate(base_unit, *args):
        if len(units) < 6:
            units.append(len(units) + 1)
        return float(base_unit)
    return estimate


def emptying(units):
    def estimate(base_unit, *args):
        units.clear()
        return 5.0
    return estimate


def reentering(units):
    """Each estimate is the module's own, and it asks the module's simulator
    once more on the side (draws from the shared generator)."""
    def estimate(base_unit, initial_balance, goal, max_loss, already_checked):
        Quorvex.Quorvex_Simulator(base_unit, initial_balance, goal, max_loss)
        return round(base_unit / 7, 2)
    return estimate


@pytest.mark.parametrize("estimate", [growing, emptying, reentering])
def test_optimal_base_unit_with_candidates_changed_by_the_estimates(estimate):
    native, plain = both([1, 2, 3], estimate)
    assert native == plain


def test_optimal_base_unit_with_get_base_units_asking_for_an_estimate(host):
    """get_base_units runs a whole estimate of its own (10000 plays, with the
    module's printing and drawing) before it answers."""
    seen = []

    def get_base_units(*args):
        seen.append(Quorvex.Quorvex_Percentage(1, 100, 10, 100, False))
        return [1, 2]

    random.seed(4)
    with replaced(Rotavo, "get_base_units", get_base_units), \
            replaced(Quorvex, "Quorvex_Percentage", Quorvex.Quorvex_Percentage):
        unit, percentage = Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100)
    state = random.getstate()
    random.seed(4)
    first = oracle.percentage(1, 100, 10, 100, True)
    estimates = [oracle.percentage(u, 100, 10, 100, True) for u in (1, 2)]
    assert seen == [first]
    assert (unit, percentage) == ([1, 2][estimates.index(max(estimates))], max(estimates))
    assert state == random.getstate()


@pytest.mark.parametrize("reenter", [
    lambda: Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100),
    lambda: Quorvex.Quorvex_Percentage(1, 100, 10, 100, True),
])
@pytest.mark.parametrize("limit", [None, 10 ** 6])
def test_endless_reentry_ends_with_the_hosts_recursion_error(reenter, limit):
    """A host operation that calls back into the module without end: the
    interpreter's own depth limit ends it, not a crash of the stack, also
    when the host has lifted its limit for Python frames (on Windows, where
    the interpreter's C limit lies past the end of python.exe's 2 MB stack,
    the module's own check of the stack's room ends it)."""
    def get_base_units(*args):
        reenter()
        return [1]

    def simulate(*args):
        reenter()
        return "yes"

    old_limit = sys.getrecursionlimit()
    sys.setrecursionlimit(limit or old_limit)
    try:
        with replaced(Rotavo, "get_base_units", get_base_units), \
                replaced(Quorvex, "Quorvex_Simulator", simulate):
            with pytest.raises(RecursionError):
                reenter()
    finally:
        sys.setrecursionlimit(old_limit)


# ------------------------------------------------- a live session

def session(**changes):
    args = dict(casino="casino", table="table", currency="EUR", base_unit=1,
                initial_balance=100, goal=10, max_loss=100, number="low", to_addr="user@host",
                version=1, liveStats=True)
    args.update(changes)
    return Quorvex.Quorvex_Strategy(**args)


@pytest.fixture
def table(host, monkeypatch, tmp_path):
    import time
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    monkeypatch.setenv("APPDATA", str(tmp_path))
    (tmp_path / "Brisquel_Roulette").mkdir()
    return host


def test_settings_reader_replaced_while_the_session_waits(table, namespace, tmp_path):
    """The session waits on an empty settings file; its third read puts a
    reader in place that finds the front end's settings: the next read is
    that reader's, and the session plays the variant it names."""
    (tmp_path / "Brisquel_Roulette" / "form_data.txt").write_text("")
    reads = []
    stock = Quorvex.read_data_from_file

    def first_reader(path):
        reads.append(path)
        if len(reads) == 3:
            Quorvex.read_data_from_file = lambda p: {"option_menu_quorvex": "Quorvex on High"}
        return stock(path)

    Quorvex.read_data_from_file = first_reader
    assert session(number=0) is None
    assert len(reads) == 3
    variants = {args[2] for name, args, _ in table.calls if name == "can_I_bet"}
    assert variants == {"high"}


def test_session_inside_a_host_operation(table):
    """The table's first answer to can_I_bet is given after a whole session
    of its own: both sessions run to their close and report."""
    nested = []

    def can_i_bet(casino, table_name, variant):
        if not nested:
            nested.append("started")
            nested.append(session(casino="inner"))
        return True

    table.answers["can_I_bet"] = can_i_bet
    assert session(casino="outer") is None
    saved = [args[0][1] for name, args, _ in table.calls if name == "save_data"]
    assert saved == ["inner", "outer"]
    assert nested == ["started", None]


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, GeneratorExit, HostError])
def test_a_host_error_of_any_kind_passes_through_unchanged(table, error):
    raised = error("from the table")
    table.answers["result_check"] = [raised]
    with pytest.raises(error) as caught:
        session()
    assert caught.value is raised
    assert table.names()[-1] == "result_check"


# ------------------------------------------------- threads

def test_estimates_on_threads_share_the_generator_draw_by_draw():
    """Estimates on three threads at once draw from the one shared generator:
    each hands the state back before another thread runs, so afterwards the
    generator stands after a whole number of draws of its seeded stream."""
    import threading

    import _quorvex_probe
    random.seed(21)
    seeded = random.getstate()
    results, errors = [], []

    def estimate():
        try:
            results.append(Quorvex.Quorvex_Percentage(0.5, 1000, 100, 1000, True))
        except BaseException as e:  # noqa: BLE001: reported below
            errors.append(e)

    threads = [threading.Thread(target=estimate) for _ in range(3)]
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # other threads ask for their turn often
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
    finally:
        sys.setswitchinterval(old)
    assert errors == [] and len(results) == 3
    assert all(0.0 <= r <= 100.0 for r in results)
    draws = _quorvex_probe.spins_between(seeded, random.getstate(), 10 ** 10)
    assert draws is not None and draws > 0

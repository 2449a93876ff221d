"""The interpreter's count of allocated blocks stays flat over rounds of
calls of every function, on their normal paths and on their error paths.

Every call gets arguments made afresh, so a reference kept to an argument
keeps a new object alive and shows as (at least) one block per call; the
tolerance leaves room for the interpreter's own caches, far below that.
"""

import gc
import importlib
import json
import random
import sys
from decimal import Decimal

import pytest

import Quorvex
from hostile import BadTruth, HostError, hostile_object, installer_module, replaced
from old_files import write_old

pytestmark = pytest.mark.skipif(
    sys.getallocatedblocks() == 0,
    reason="the interpreter does not count blocks under this allocator (PYTHONMALLOC=malloc)")


# What a round may gain with nothing kept: the interpreter's caches (free
# lists, interned texts) settling, and in a parallel worker its own thread
# (its channel to pytest), which allocates meanwhile, by a few dozen blocks a
# round under Wine. The count is the whole process's.
ROOM = 50
# Calls a round: a call that keeps one block (the least a kept reference to
# a fresh argument or result costs) grows every round by three times the
# room, so a leak shows in every round and nothing else can make it fail.
CALLS = 3 * ROOM


def growth(call, calls=CALLS, rounds=4):
    """Blocks gained per round of `calls` calls, after a warm-up round."""
    def round_of_calls():
        for _ in range(calls):
            call()

    round_of_calls()
    gc.collect()
    deltas = []
    for _ in range(rounds):
        before = sys.getallocatedblocks()
        round_of_calls()
        gc.collect()
        deltas.append(sys.getallocatedblocks() - before)
    return deltas


def assert_flat(call):
    deltas = growth(call)
    # A leak grows every round by at least CALLS blocks; without one some
    # round stays within the room.
    assert min(deltas) <= ROOM, deltas


def test_a_call_that_keeps_one_block_is_seen():
    kept = []

    def keeps_one():
        kept.append(object())  # one block of the object allocator

    with pytest.raises(AssertionError):
        assert_flat(keeps_one)
    assert_flat(lambda: object())


def new(value):
    """An equal value in a new object (constants are shared between calls)."""
    if isinstance(value, float):
        return float(repr(value))
    if isinstance(value, Decimal):
        return Decimal(str(value))
    if isinstance(value, str):
        return "".join(list(value))
    if isinstance(value, list):
        return [new(v) for v in value]
    if isinstance(value, tuple):
        return tuple(new(v) for v in value)
    if isinstance(value, dict):
        return {new(k): new(v) for k, v in value.items()}
    if callable(value) and not isinstance(value, type):  # a maker of hostile values
        return value()
    return value


def calling(fn, *args, **kwargs):
    def call():
        return fn(*[new(a) for a in args], **{k: new(v) for k, v in kwargs.items()})
    return call


def raises(kind, fn, *args, **kwargs):
    make_call = calling(fn, *args, **kwargs)

    def call():
        try:
            make_call()
        except kind:
            return
        raise AssertionError(f"{fn.__name__} did not raise {kind.__name__}")
    return call


def hostile(*names, base=float, value=1.0):
    """A maker of numbers whose named operations raise."""
    return lambda: hostile_object(tuple((name, ("raise",)) for name in names), base, value)


sim = Quorvex.Quorvex_Simulator

SIMULATOR_CASES = {
    "ints": calling(sim, 1, 1000, 100, 1000),
    "floats": calling(sim, 0.5, 100.25, 10.5, 100.0),
    "keywords": calling(sim, base_unit=1.0, initial_balance=100.0, goal=10.0, max_loss=100.0),
    "decimals": calling(sim, Decimal("0.5"), Decimal(100), Decimal(10), Decimal(100)),
    "no spin": calling(sim, 1.0, 100.0, 0.0, 100.0),
    "text base unit": raises(TypeError, sim, "x", 100, 10, 100),
    "None balance": raises(TypeError, sim, 1, None, 10, 100),
    "None goal": raises(TypeError, sim, 1, 100, None, 100),
    "None loss": raises(TypeError, sim, 1, 100, 10, None),
    "zero base unit": raises(ValueError, sim, 0, 100, 10, 100),
    "raising arithmetic": raises(HostError, sim, 1, hostile("__add__"), 10, 100),
    "raising rounding": raises(HostError, sim, 1, hostile("__round__"), 10, 100),
    # initial_balance + goal is a number whose comparison raises, or whose
    # comparison gives a value whose truth test raises.
    "raising comparison": raises(HostError, sim, 1, lambda: hostile_object(
        (("__add__", ("value", hostile("__gt__"))),), float, 100.0), 10, 100),
    "raising truth": raises(HostError, sim, 1, lambda: hostile_object(
        (("__add__", ("value", lambda: hostile_object((("__gt__", ("value", BadTruth)),),
                                                      float, 110.0))),), float, 100.0), 10, 100),
    "too few": raises(TypeError, sim, 1, 100, 10),
    "unknown keyword": raises(TypeError, sim, 1, 100, 10, stake=100),
    "repeated keyword": raises(TypeError, sim, 1, 100, 10, 100, goal=10),
}


@pytest.mark.parametrize("case", sorted(SIMULATOR_CASES))
def test_simulator_keeps_no_memory(case):
    assert_flat(SIMULATOR_CASES[case])


def test_simulator_keeps_no_memory_when_the_draw_fails():
    def randint(low, high):
        raise HostError("randint")

    with replaced(random, "randint", randint):
        assert_flat(raises(HostError, sim, 1.0, 100.0, 10.0, 100.0))


def fresh(error):
    """A new exception like `error` (raising one instance again and again
    would grow its traceback, which is the test's own doing)."""
    return type(error)(*error.args)


def stub_simulator(answer):
    def simulate(*args):
        if isinstance(answer, BaseException):
            raise fresh(answer)
        return answer
    return simulate


@pytest.mark.parametrize("case", ["real", "stub", "stub raises", "truth raises", "print raises",
                                  "bad answer"])
def test_percentage_keeps_no_memory(case):
    percentage = Quorvex.Quorvex_Percentage
    if case == "real":  # 10000 runs of the module's own simulator per call
        assert_flat(calling(percentage, 1.0, 100.0, 0.0, 100.0, True))
        return
    if case == "truth raises":
        assert_flat(raises(HostError, percentage, 1.0, 100.0, 10.0, 100.0, lambda: BadTruth()))
        return
    if case == "print raises":
        def failing_print(*args):
            raise HostError("print")
        import builtins
        with replaced(builtins, "print", failing_print):
            assert_flat(raises(HostError, percentage, 1.0, 100.0, 10.0, 100.0, False))
        return
    answer = {"stub": "yes", "stub raises": HostError("simulator"),
              "bad answer": hostile_object((("__eq__", ("raise",)),))}[case]
    with replaced(Quorvex, "Quorvex_Simulator", stub_simulator(answer)):
        if case == "stub":
            assert_flat(calling(percentage, 1.0, 100.0, 10.0, 100.0, True))
        else:
            assert_flat(raises(HostError, percentage, 1.0, 100.0, 10.0, 100.0, True))


@pytest.mark.parametrize("base_units, estimate, error", [
    ([0.1, 0.5, 1, 2, 500], 12.5, None),
    ((1, 2), 0.0, None),
    ([], 1.0, ValueError),                           # max() of nothing
    (HostError("get_base_units"), 1.0, HostError),
    (None, 1.0, TypeError),                          # not iterable
    ([1, "x"], 1.0, TypeError),                      # a candidate that cannot be compared
    ([1, 2], HostError("estimate"), HostError),
    ([1, 2], BadTruth(), TypeError),                 # max() cannot order the estimates
])
def test_optimal_base_unit_keeps_no_memory(host, base_units, estimate, error):
    def answer(*args):
        if isinstance(base_units, BaseException):
            raise fresh(base_units)
        return new(base_units)

    def stub_percentage(*args):
        if isinstance(estimate, BaseException):
            raise fresh(estimate)
        return new(estimate)

    def call():
        host.calls.clear()
        Quorvex.Quorvex_Optimal_Base_Unit(*[new(a) for a in ("casino", "table", "EUR", 1000.0,
                                                             50.0, 500.0)])

    host.answers["get_base_units"] = answer
    import builtins
    with replaced(Quorvex, "Quorvex_Percentage", stub_percentage), \
            replaced(builtins, "print", lambda *a: None):
        assert_flat(call if error is None else raises(error, call))


@pytest.mark.parametrize("content, error", [
    ('{"option_menu_quorvex": "Quorvex on Low", "other": [1, 2.5, null]}', None),
    ("", None),
    ("null", None),
    ("{", json.JSONDecodeError),
    ("\n", json.JSONDecodeError),
    (None, FileNotFoundError),
    (3, TypeError),  # an integer path is refused
])
def test_read_data_from_file_keeps_no_memory(tmp_path, content, error):
    path = tmp_path / "form_data.txt"
    if isinstance(content, str):
        path.write_text(content)
    argument = 3 if content == 3 else str(path)

    def call():
        Quorvex.read_data_from_file(new(argument))

    assert_flat(call if error is None else raises(error, call))


@pytest.mark.parametrize("data, error", [
    ({"option_menu_quorvex": "Quorvex on High"}, None),
    ({}, None),
    (None, AttributeError),
    ([1], AttributeError),
])
def test_process_data_keeps_no_memory(data, error):
    def call():
        Quorvex.process_data(new(data))

    assert_flat(call if error is None else raises(error, call))



# ------------------------------------------------------------ live sessions

def session_call(host, **changes):
    args = dict(casino="casino", table="table", currency="EUR", base_unit=1.0,
                initial_balance=100.0, goal=10.0, max_loss=100.0, number="low",
                to_addr="user@host", version="v1", liveStats=True)
    args.update(changes)

    def call():
        host.calls.clear()
        Quorvex.Quorvex_Strategy(**{k: new(v) for k, v in args.items()})
    return call


@pytest.mark.parametrize("case, answers, changes, error", [
    ("won", {}, {}, None),
    ("lost, no graph", {"result_check": lambda *a: 30}, {"liveStats": False}, None),
    ("light table", {"is_light": lambda *a: next(LIGHT)}, {}, None),
    ("settings", {}, {"number": 0}, None),
    ("unknown variant", {}, {"number": "middle"}, UnboundLocalError),
    ("table fails", {"result_check": lambda *a: fail("result_check")}, {}, HostError),
    ("graph fails", {"LiveGraph": lambda *a: fail("LiveGraph")}, {}, HostError),
    ("e-mail fails", {"send_email": lambda *a, **k: fail("send_email")}, {}, HostError),
    ("bad number", {"result_check": lambda *a: hostile_object((("__eq__", ("raise",)),))}, {},
     HostError),
    ("bad chips", {"find_best_combination": lambda *a: {1.0: "x"}}, {}, TypeError),
    ("bad amount", {}, {"goal": "ten"}, TypeError),
])
def test_live_session_keeps_no_memory(host, monkeypatch, tmp_path, case, answers, changes, error):
    import time
    monkeypatch.setattr(time, "sleep", lambda seconds: None)
    monkeypatch.setenv("APPDATA", str(tmp_path))
    settings = tmp_path / "Brisquel_Roulette" / "form_data.txt"
    settings.parent.mkdir()
    host.answers.update(answers)
    call = session_call(host, **changes)
    if changes.get("number") == 0:
        inner = call

        def call():
            settings.write_text('{"option_menu_quorvex": "Quorvex on High"}')
            inner()
    assert_flat(call if error is None else raises(error, call))


def fail(operation):
    raise HostError(operation)


def light_answers():
    while True:
        yield True
        yield False


LIGHT = light_answers()


# ------------------------------------------------------------ the installer

@pytest.fixture(scope="module")
def installer(tmp_path_factory):
    return installer_module(tmp_path_factory.mktemp("empty_bundle"))


@pytest.mark.parametrize("function, args, error", [
    ("add_code_after_line", ("X\n", "a"), None),
    ("add_code_after_two_lines", ("X\n", "b"), None),
    ("add_code_after_three_lines", ("X\n", "a"), None),
    ("add_code_after_line", ("X\n", "absent"), None),          # the not-found line
    ("add_code_after_line", (5, "a"), None),                   # the error line
    ("add_code_after_line", ("X\n", None), None),
    ("delete_blocks_from_js_file", (["a"],), None),
    ("delete_blocks_from_html_file", (["<div"],), None),
    ("delete_blocks_from_js_file", ([None],), TypeError),
    ("delete_blocks_from_js_file", (5,), TypeError),
])
def test_installer_functions_keep_no_memory(installer, tmp_path, function, args, error):
    import builtins
    path = tmp_path / "front.js"
    content = "a {\nb\n}\n<div>c</div>\nd\n"
    fn = getattr(installer, function)

    def call():
        write_old(path, content)
        fn(new(str(path)), *[new(a) for a in args])

    with replaced(builtins, "print", lambda *a: None):
        assert_flat(call if error is None else raises(error, call))


def test_installer_refuses_a_missing_file_without_keeping_memory(installer, tmp_path):
    missing = str(tmp_path / "missing.js")
    assert_flat(raises(FileNotFoundError, installer.delete_blocks_from_js_file, missing, ["a"]))


@pytest.mark.parametrize("name", ["Quorvex", "Add_strategy_Quorvex", "quorvex_odds._chain"])
def test_importing_a_module_again_keeps_no_memory(installer, name):
    # Each import after removal from sys.modules hands back the kept module.
    module = importlib.import_module(name)

    def again():
        del sys.modules[name]
        assert importlib.import_module(name) is module

    assert_flat(again)


# ------------------------------------------------------------ the exact odds

def odds_calls():
    from quorvex_odds import SOLVE_MEMORY_LIMIT, STATE_LIMIT, _chain

    def solve(*amounts, table_limit=None, states=STATE_LIMIT, memory=SOLVE_MEMORY_LIMIT):
        return calling(_chain.solve, *amounts, table_limit, states, memory)

    return {
        "solved": solve(1, 300, 50, 200),
        "table limit": solve(1, 300, 50, 200, table_limit=3),
        "never bets": solve(1, 100, 0, 100),
        "bool and subclass amounts": solve(True, 300, 50.0, 200),
        "the chain's tables": calling(_chain.build_chain, 1, 300, 50, 200, None, STATE_LIMIT),
        "too many states": raises(ValueError, solve(1, 300, 50, 200, states=10)),
        "too much memory": raises(ValueError, solve(1, 300, 50, 200, memory=100)),
        "bad table limit": raises(ValueError, solve(1, 300, 50, 200, table_limit=-1)),
        "bad memory limit": raises(ValueError, solve(1, 300, 50, 200, memory=-1)),
        "bad amount": raises(TypeError, solve("1", 300, 50, 200)),
        "too long to end": raises(ValueError, solve(0.1, 1e300, 1e308, 500)),
    }


@pytest.mark.parametrize("case", ["solved", "table limit", "never bets", "bool and subclass amounts",
                                  "the chain's tables", "too many states", "too much memory",
                                  "bad table limit", "bad memory limit", "bad amount", "too long to end"])
def test_odds_chain_keeps_no_memory(case):
    assert_flat(odds_calls()[case])

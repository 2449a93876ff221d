"""What the host sees of module Quorvex: its surface, the argument rules of
the six functions, the import rules and the look-ups through the module's
namespace."""

import contextlib
import importlib
import io
import json
import os
import random
import shutil
import sys
from decimal import Decimal

import pytest

import Quorvex
from fresh import NEEDS, SECOND_INTERPRETERS, path_without_host_modules, run_python

FUNCTIONS = [
    "read_data_from_file",
    "process_data",
    "Quorvex_Strategy",
    "Quorvex_Simulator",
    "Quorvex_Percentage",
    "Quorvex_Optimal_Base_Unit",
]

# The functions as the module registered them, kept before any test replaces one.
ORIGINAL = {name: getattr(Quorvex, name) for name in FUNCTIONS}

STANDINS = os.path.join(os.path.dirname(__file__), "standins")


def test_module_surface():
    assert Quorvex.__doc__ is None
    public = [name for name in vars(Quorvex) if not name.startswith("__")]
    assert public == FUNCTIONS
    assert all(callable(getattr(Quorvex, name)) for name in FUNCTIONS)


# --- argument rules ---------------------------------------------------------------

PARAMETERS = {
    "Quorvex_Strategy": ["casino", "table", "currency", "base_unit", "initial_balance", "goal",
                         "max_loss", "number", "to_addr", "version", "liveStats"],
    "Quorvex_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Quorvex_Percentage": ["base_unit", "initial_balance", "goal", "max_loss", "already_checked"],
    "Quorvex_Optimal_Base_Unit": ["casino", "table", "currency", "initial_balance", "goal", "max_loss"],
}

# Arguments that would start real work if they were taken: a draw, a printed
# line, a host call.
VALUES = {
    "Quorvex_Strategy": ["Casino", "Table 1", "EUR", 1, 1000, 50, 500, 0, "user@example.org", "1.0", True],
    "Quorvex_Simulator": [1, 1000, 50, 500],
    "Quorvex_Percentage": [1, 1000, 50, 500, False],
    "Quorvex_Optimal_Base_Unit": ["Casino", "Table 1", "EUR", 1000, 50, 500],
}


def wrong_named_calls(function):
    """(case, args, kwargs, text the message must hold) for every way of
    getting the named parameters wrong."""
    names, values = PARAMETERS[function], VALUES[function]
    by_name = dict(zip(names, values))
    last = names[-1]

    def by_name_but(left_out):
        return {k: v for k, v in by_name.items() if k != left_out}

    return [
        ("nothing", (), {}, function),
        ("one missing", tuple(values[:-1]), {}, function),
        ("one missing by keyword", (), by_name_but(last), function),
        ("first missing", (), by_name_but(names[0]), function),
        ("surplus", tuple(values) + (1,), {}, function),
        ("unknown keyword", tuple(values), {"stake": 1}, "stake"),
        ("unknown keyword only", (), dict(by_name, stake=1), "stake"),
        # A misspelt name is reported as such, not as the parameter it leaves missing.
        ("name in the wrong case", tuple(values[:-1]), {last.upper(): values[-1]}, last.upper()),
        ("misspelt among keywords", (), {names[0] + "s": values[0], **by_name_but(names[0])}, names[0] + "s"),
        ("repeated first", tuple(values), {names[0]: values[0]}, names[0]),
        ("repeated last", tuple(values), {last: values[-1]}, last),
        ("repeated in the middle", tuple(values[:3]), {k: by_name[k] for k in names[2:]}, names[2]),
    ]


def wrong_single_calls(function, value):
    parameter = "file_path" if function == "read_data_from_file" else "data"
    return [
        ("nothing", (), {}, function),
        ("surplus", (value, value), {}, function),
        ("keyword", (), {parameter: value}, function),
        ("position and keyword", (value,), {parameter: value}, function),
        ("unknown keyword", (value,), {"path": value}, function),
    ]


class RecordingDict(dict):
    """A settings dictionary that records every look-up."""

    gets = []

    def get(self, *args):
        self.gets.append(args)
        return super().get(*args)


def all_wrong_calls(settings_path):
    settings = RecordingDict(option_menu_quorvex="Quorvex on Low")
    cases = []
    for function, value in [("read_data_from_file", settings_path), ("process_data", settings)]:
        cases += [(function,) + case for case in wrong_single_calls(function, value)]
    for function in PARAMETERS:
        cases += [(function,) + case for case in wrong_named_calls(function)]
    return cases


# Built once for the ids; the settings path is a placeholder replaced per test.
WRONG_CALLS = all_wrong_calls("<settings>")


class Watch:
    """Every kind of work a function could start, watched: printing, draws,
    host calls, file status and opening, and the module's own functions."""

    def __init__(self, host, monkeypatch, settings_path):
        self.host, self.settings_path, self.work = host, settings_path, []
        real_stat, real_open = os.stat, open
        monkeypatch.setattr(os, "stat", lambda *a, **k: self.work.append(("stat", a)) or real_stat(*a, **k))
        monkeypatch.setattr("builtins.open",
                            lambda *a, **k: self.work.append(("open", a)) or real_open(*a, **k))
        for name in ("Quorvex_Simulator", "Quorvex_Percentage", "read_data_from_file", "process_data"):
            monkeypatch.setattr(Quorvex, name, lambda *a, _name=name, **k: self.work.append((_name, a)))
        RecordingDict.gets = self.work
        random.seed(11)
        self.state = random.getstate()
        self.out = io.StringIO()

    def assert_no_work(self):
        assert random.getstate() == self.state, "a draw was taken"
        assert self.out.getvalue() == "", "something was printed"
        assert self.host.calls == [], "a host operation was called"
        assert self.work == []


@pytest.fixture
def watch(host, monkeypatch, tmp_path):
    settings_file = tmp_path / "form_data.txt"
    settings_file.write_text('{"option_menu_quorvex": "Quorvex on Low"}')
    return Watch(host, monkeypatch, str(settings_file))


@pytest.mark.parametrize(
    "function, case, args, kwargs, named",
    WRONG_CALLS,
    ids=[f"{c[0]}-{c[1]}" for c in WRONG_CALLS],
)
def test_wrong_calls_are_refused_before_any_work(watch, function, case, args, kwargs, named):
    args = tuple(watch.settings_path if a == "<settings>" else a for a in args)
    kwargs = {k: watch.settings_path if v == "<settings>" else v for k, v in kwargs.items()}
    with contextlib.redirect_stdout(watch.out), pytest.raises(TypeError) as refused:
        ORIGINAL[function](*args, **kwargs)
    assert named in str(refused.value)
    watch.assert_no_work()


KEYWORD_ORDERS = [
    ("all by position", 4, None),
    ("all by keyword", 0, None),
    ("all by keyword, reversed", 0, reversed),
    ("first by position", 1, reversed),
    ("last by keyword", 3, None),
]


@pytest.mark.parametrize("case, positional, order", KEYWORD_ORDERS, ids=[c[0] for c in KEYWORD_ORDERS])
def test_simulator_takes_its_parameters_by_position_or_keyword(case, positional, order):
    names, values = PARAMETERS["Quorvex_Simulator"], (1, 1000, 120, 300)
    keywords = list(zip(names, values))[positional:]
    keywords = dict(order(keywords) if order else keywords)
    answers = []
    for call in (lambda: Quorvex.Quorvex_Simulator(*values),
                 lambda: Quorvex.Quorvex_Simulator(*values[:positional], **keywords)):
        random.seed(5)
        answers.append((tuple(call() for _ in range(20)), random.getstate()))
    # A parameter bound to the wrong name would change the plays and the draws.
    assert answers[0] == answers[1]


def test_percentage_and_optimal_take_their_parameters_by_keyword(host, monkeypatch):
    runs, estimates = [], []
    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", lambda *a, **k: runs.append((a, k)) or "yes")
    unit, start, goal, loss = object(), object(), object(), object()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = Quorvex.Quorvex_Percentage(max_loss=loss, already_checked=True, goal=goal,
                                            initial_balance=start, base_unit=unit)
    assert result == 100.0 and out.getvalue() == ""
    assert len(runs) == 10000 and all(a == (unit, start, goal, loss) and not k for a, k in runs)
    assert all(x is y for x, y in zip(runs[0][0], (unit, start, goal, loss)))

    monkeypatch.setattr(Quorvex, "Quorvex_Percentage", lambda *a, **k: estimates.append((a, k)) or 12.5)
    host.answers["get_base_units"] = [[2, 3]]
    with contextlib.redirect_stdout(out):
        chosen = Quorvex.Quorvex_Optimal_Base_Unit("C", "T", max_loss=500, currency="EUR", goal=50,
                                                   initial_balance=1000)
    assert chosen == (2, 12.5)
    assert host.calls == [("get_base_units", ("C", "T", "EUR"), {})]
    assert estimates == [((2, 1000, 50, 500, True), {}), ((3, 1000, 50, 500, True), {})]


# --- look-ups through the module's namespace ----------------------------------

def test_percentage_calls_the_simulator_the_namespace_holds_at_each_run(monkeypatch):
    runs = []

    def first(*args):
        runs.append("first")
        if len(runs) == 2500:
            Quorvex.Quorvex_Simulator = second  # monkeypatch restores the original
        return "yes"

    def second(*args):
        runs.append("second")
        return "no"

    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", first)
    assert Quorvex.Quorvex_Percentage(1, 1000, 50, 500, True) == 25.0
    assert runs == ["first"] * 2500 + ["second"] * 7500


DELETED = object()
PERCENTAGE_CALL = ("Quorvex_Percentage", (1, 1000, 50, 500, True))
OPTIMAL_CALL = ("Quorvex_Optimal_Base_Unit", ("C", "T", "EUR", 1000, 50, 500))

NAMESPACE_CASES = [
    # (name replaced, what takes its place, the call, its result or error)
    ("Quorvex_Simulator", lambda *a: "yes", PERCENTAGE_CALL, 100.0),
    ("Quorvex_Simulator", lambda *a: "no", PERCENTAGE_CALL, 0.0),
    ("Quorvex_Percentage", lambda *a: {1: 10.0, 2: 40.0, 5: 30.0}[a[0]], OPTIMAL_CALL, (2, 40.0)),
    ("Quorvex_Simulator", DELETED, PERCENTAGE_CALL, NameError),
    ("Quorvex_Simulator", 42, PERCENTAGE_CALL, TypeError),
    ("Quorvex_Percentage", DELETED, OPTIMAL_CALL, NameError),
    ("Quorvex_Percentage", "not callable", OPTIMAL_CALL, TypeError),
]


@pytest.mark.parametrize(
    "name, replacement, call, expected",
    NAMESPACE_CASES,
    ids=["simulator-yes", "simulator-no", "percentage-replaced", "simulator-deleted",
         "simulator-not-callable", "percentage-deleted", "percentage-not-callable"],
)
def test_functions_call_one_another_through_the_namespace(host, monkeypatch, name, replacement, call,
                                                          expected):
    if replacement is DELETED:
        monkeypatch.delattr(Quorvex, name)
    else:
        monkeypatch.setattr(Quorvex, name, replacement)
    host.answers["get_base_units"] = [[1, 2, 5]]
    function, args = call
    with contextlib.redirect_stdout(io.StringIO()):
        if isinstance(expected, type):
            with pytest.raises(expected) as failed:
                ORIGINAL[function](*args)
            assert expected is not NameError or name in str(failed.value)
        else:
            assert ORIGINAL[function](*args) == expected


def test_rejected_candidates_need_no_percentage_function(host, monkeypatch):
    # The estimate is looked up only for an acceptable candidate.
    monkeypatch.delattr(Quorvex, "Quorvex_Percentage")
    host.answers["get_base_units"] = [[100, 200]]
    with contextlib.redirect_stdout(io.StringIO()):
        assert Quorvex.Quorvex_Optimal_Base_Unit("C", "T", "EUR", 1000, 50, 500) == (100, 0.0)


# --- import rules -------------------------------------------------------------

# Run in a fresh interpreter: records the imports that `import Quorvex` asks
# for (through the host's __import__, which sees modules already loaded too)
# and reports each attempt as JSON.
IMPORT_PROBE = """
import builtins, datetime, json, os, random, time
WATCHED = {"Rotavo", "Live_Graph", "time", "random", "datetime", "os", "json"}
asked = []
real_import = builtins.__import__

def watching_import(name, *args, **kwargs):
    if name in WATCHED:
        asked.append(name)
    return real_import(name, *args, **kwargs)

def attempt():
    asked.clear()
    builtins.__import__ = watching_import
    try:
        import Quorvex
        error = None
    except BaseException as exc:
        error = [type(exc).__name__, str(exc)]
    finally:
        builtins.__import__ = real_import
    return {"error": error, "asked": list(asked), "registered": "Quorvex" in sys.modules}

%(before)s
report = {"first": attempt()}
%(make_available)s
report["later"] = attempt()
if report["later"]["error"] is None:
    import Quorvex
    report["works"] = Quorvex.Quorvex_Simulator(1, 100, 0, 100)
builtins.print(json.dumps(report))
"""

ALL_BOUND = ["Rotavo", "Live_Graph", "time", "random", "datetime", "os", "json"]


def import_report(tmp_path, host_files, before="", make_available=""):
    """The report of IMPORT_PROBE for a host whose folder holds `host_files`
    (name -> source; None copies the stand-in of that name)."""
    folder = tmp_path / "host"
    folder.mkdir()
    for name, source in host_files.items():
        if source is None:
            shutil.copy(os.path.join(STANDINS, name), folder / name)
        else:
            (folder / name).write_text(source)
    code = IMPORT_PROBE % {"before": before, "make_available": make_available}
    child = run_python(code, path=[str(folder), *path_without_host_modules()])
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.splitlines()[-1])


STAND_INS = {"recorder.py": None, "Rotavo.py": None, "Live_Graph.py": None}
ADD_STANDINS = f"sys.path.insert(0, {STANDINS!r})"

FAILING_HOSTS = [
    pytest.param({"recorder.py": None, "Live_Graph.py": None}, "", ADD_STANDINS,
                 ["ModuleNotFoundError", "Rotavo"], ["Rotavo"], id="without-Rotavo"),
    pytest.param({"recorder.py": None, "Rotavo.py": None}, "", ADD_STANDINS,
                 ["ModuleNotFoundError", "Live_Graph"], ["Rotavo", "Live_Graph"], id="without-Live_Graph"),
    pytest.param(dict(STAND_INS, **{"Rotavo.py": "raise RuntimeError('no table found')"}), "", ADD_STANDINS,
                 ["RuntimeError", "no table found"], ["Rotavo"], id="Rotavo-fails"),
    pytest.param(STAND_INS, "print_ = builtins.print\ndel builtins.print", "builtins.print = print_",
                 ["ImportError", "print"], ALL_BOUND, id="without-print"),
]


@pytest.mark.parametrize("host_files, before, make_available, error, asked", FAILING_HOSTS)
def test_failed_import_registers_nothing_and_a_later_import_works(tmp_path, host_files, before,
                                                                  make_available, error, asked):
    report = import_report(tmp_path, host_files, before, make_available)
    first, later = report["first"], report["later"]
    assert first["error"][0] == error[0] and error[1] in first["error"][1]
    assert first["asked"] == asked  # nothing after the failing binding is asked for
    assert first["registered"] is False
    assert later == {"error": None, "asked": ALL_BOUND, "registered": True}  # initialised anew
    assert report["works"] == "yes"


def test_import_binds_the_host_modules_in_order(tmp_path):
    report = import_report(tmp_path, STAND_INS, make_available="del sys.modules['Quorvex']")
    assert report["first"] == {"error": None, "asked": ALL_BOUND, "registered": True}
    # Imported again after its removal, it asks for nothing: no second initialisation.
    assert report["later"] == {"error": None, "asked": [], "registered": True}


REIMPORTS = {
    "removed-from-sys.modules": lambda: (sys.modules.pop("Quorvex"), importlib.import_module("Quorvex"))[1],
    "import-statement": lambda: (sys.modules.pop("Quorvex"), __import__("Quorvex"))[1],
    "reload": lambda: importlib.reload(Quorvex),
}


@pytest.mark.parametrize("how", REIMPORTS)
def test_reimport_gives_the_same_module_without_initialising_again(monkeypatch, how):
    # Were the initialisation to run again, binding the host modules would fail.
    monkeypatch.setitem(sys.modules, "Rotavo", None)
    monkeypatch.setitem(sys.modules, "Live_Graph", None)
    monkeypatch.setitem(sys.modules, "Quorvex", Quorvex)
    monkeypatch.setattr(Quorvex, "marker", "kept", raising=False)
    again = REIMPORTS[how]()
    assert again is Quorvex and sys.modules["Quorvex"] is Quorvex
    assert Quorvex.marker == "kept"
    assert again.Quorvex_Simulator(1, 100, 0, 100) == "yes"


# The code a second interpreter runs: it tries to import the module.
IN_SECOND_INTERPRETER = """
import sys
from decimal import Decimal
sys.path[:] = %(path)r
try:
    import Quorvex
    print("second: imported", flush=True)
except ImportError as exc:
    print("second: ImportError: " + str(exc), flush=True)
"""

SECOND_INTERPRETER = """
import json
%(runner)s
if %(main_first)r:
    import Quorvex
run(%(code)r)
import Quorvex
print(json.dumps({"registered": "Quorvex" in sys.modules,
                  "yes": Quorvex.Quorvex_Simulator(1, 100, 0, 100),
                  "zero": Quorvex.Quorvex_Percentage(1, 100, 10, 19, True)}))
"""

@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "second-first"])
@pytest.mark.parametrize("runner", SECOND_INTERPRETERS)
def test_second_interpreter_is_refused_and_the_first_stays_usable(runner, main_first):
    pytest.importorskip(NEEDS[runner])
    code = SECOND_INTERPRETER % {"runner": SECOND_INTERPRETERS[runner], "main_first": main_first,
                                 "code": IN_SECOND_INTERPRETER % {"path": sys.path}}
    child = run_python(code)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[0].startswith("second: ImportError: "), child.stdout
    assert json.loads(lines[-1]) == {"registered": True, "yes": "yes", "zero": 0.0}


# --- references ---------------------------------------------------------------

def reference_cases(tmp_path):
    """(function, args, kwargs) calls that succeed, are refused or fail, on
    argument objects made for the test alone."""
    settings_file = tmp_path / "form_data.txt"
    settings_file.write_text('{"option_menu_quorvex": "Quorvex on High"}')
    unit, start, goal, loss = Decimal("1.5"), Decimal("1000.25"), 10**20 + 1, Decimal("25")
    table = (["Casino"], ["Table"], ["EUR"])
    return [
        ("Quorvex_Simulator", (unit, start, 50, loss), {}),
        ("Quorvex_Simulator", (), dict(base_unit=unit, initial_balance=start, goal=50, max_loss=loss)),
        ("Quorvex_Simulator", (unit, start, 50, loss), {"stake": goal}),  # refused
        ("Quorvex_Simulator", (unit, 1000.5, goal, loss), {}),  # Decimal + float fails
        ("Quorvex_Percentage", (unit, start, -1, loss, [1]), {}),
        ("Quorvex_Optimal_Base_Unit", (*table, start, goal, loss), {}),
        ("read_data_from_file", (str(settings_file),), {}),
        ("read_data_from_file", (str(tmp_path / "missing"),), {}),
        ("process_data", ({"option_menu_quorvex": ["Quorvex on Low"]},), {}),
    ]


def test_calls_keep_no_references_to_their_arguments(host, tmp_path):
    host.answers["get_base_units"] = lambda *table: (Decimal("30"), Decimal("2"))  # rejected, quick
    for function, args, kwargs in reference_cases(tmp_path):
        objects = [*args, *kwargs.values()]
        before = [sys.getrefcount(o) for o in objects]
        for _ in range(20):
            host.calls.clear()
            with contextlib.suppress(Exception), contextlib.redirect_stdout(io.StringIO()):
                ORIGINAL[function](*args, **kwargs)
        host.calls.clear()
        assert [sys.getrefcount(o) for o in objects] == before, function

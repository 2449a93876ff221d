"""What the three native modules share: each function's text signature, one
module object per process however it is imported again, and loading in the
process's main interpreter only (the strategy module's own second-interpreter
cases are in test_interface.py, with its import rules)."""

import importlib
import inspect
import json
import os
import sys

import pytest

from fresh import NEEDS, SECOND_INTERPRETERS, run_python
from hostile import installer_module

INSTALLER = "Add_strategy_Quorvex"


@pytest.fixture(scope="module")
def modules(tmp_path_factory):
    """The three native modules by name (the installer's run at import finds
    nothing to patch)."""
    return {"Quorvex": importlib.import_module("Quorvex"),
            INSTALLER: installer_module(tmp_path_factory.mktemp("empty_bundle")),
            "quorvex_odds._chain": importlib.import_module("quorvex_odds._chain")}


# --- text signatures -------------------------------------------------------------

INSERTION = "(file_path, code_to_add, target_line)"
REMOVAL = "(file_path, start_markers)"
PLAY = "base_unit, initial_balance, goal, max_loss"

# (module, function, its signature, whether its __doc__ is None beside it)
SIGNATURES = [
    ("Quorvex", "read_data_from_file", "(file_path, /)", True),
    ("Quorvex", "process_data", "(data, /)", True),
    ("Quorvex", "Quorvex_Strategy", "(casino, table, currency, base_unit, initial_balance, goal, "
                                    "max_loss, number, to_addr, version, liveStats)", True),
    ("Quorvex", "Quorvex_Simulator", f"({PLAY})", True),
    ("Quorvex", "Quorvex_Percentage", f"({PLAY}, already_checked)", True),
    ("Quorvex", "Quorvex_Optimal_Base_Unit", "(casino, table, currency, initial_balance, goal, max_loss)",
     True),
    (INSTALLER, "add_code_after_line", INSERTION, True),
    (INSTALLER, "add_code_after_two_lines", INSERTION, True),
    (INSTALLER, "add_code_after_three_lines", INSERTION, True),
    # Their documentation strings, word for word, are checked with the removal itself.
    (INSTALLER, "delete_blocks_from_html_file", REMOVAL, False),
    (INSTALLER, "delete_blocks_from_js_file", REMOVAL, False),
    ("quorvex_odds._chain", "build_chain", f"({PLAY}, table_limit, state_limit)", False),
    ("quorvex_odds._chain", "solve", f"({PLAY}, table_limit, state_limit, memory_limit)", False),
]


@pytest.mark.parametrize("module, function, signature, undocumented", SIGNATURES,
                         ids=[f"{m}.{f}" for m, f, _, _ in SIGNATURES])
def test_every_function_has_its_signature(modules, module, function, signature, undocumented):
    f = getattr(modules[module], function)
    assert str(inspect.signature(f)) == signature
    # The signature is not taken for documentation: a function the host
    # documents nowhere has none.
    assert (f.__doc__ is None) == undocumented
    assert f.__doc__ is None or not f.__doc__.startswith(function)


KEYWORD_FUNCTIONS = [(m, f) for m, f, signature, _ in SIGNATURES if "/" not in signature]
POSITIONAL_ONLY = [(m, f) for m, f, signature, _ in SIGNATURES if "/" in signature]

UNKNOWN = "surely_not_a_parameter"  # a keyword no function takes, given last


@pytest.mark.parametrize("module, function", KEYWORD_FUNCTIONS, ids=[f for _, f in KEYWORD_FUNCTIONS])
def test_the_signature_names_what_the_argument_check_takes(modules, module, function):
    """Calls that the argument check refuses before any work: the refusal
    shows that the signature's names are the check's, in its order and
    number."""
    f = getattr(modules[module], function)
    names = list(inspect.signature(f).parameters)
    values = [object() for _ in names]
    with pytest.raises(TypeError, match=rf"exactly {len(names)} positional arguments \({len(names) + 1} given"):
        f(*values, None)
    # A name the check does not take would be reported before the unknown
    # one, and a name out of its order as given twice.
    for given in range(len(names) + 1):
        keywords = dict(zip(names[given:], values[given:]), **{UNKNOWN: None})
        with pytest.raises(TypeError) as refused:
            f(*values[:given], **keywords)
        assert str(refused.value) == f"{function}() got an unexpected keyword argument '{UNKNOWN}'"


@pytest.mark.parametrize("module, function", POSITIONAL_ONLY, ids=[f for _, f in POSITIONAL_ONLY])
def test_a_positional_only_parameter_is_refused_by_keyword(modules, module, function):
    f = getattr(modules[module], function)
    (name,) = inspect.signature(f).parameters
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        f(**{name: None})


# --- one module object per process -----------------------------------------------

# Run in a fresh interpreter for one module: a function replaced and an
# attribute added by the host, then the module imported again in every way
# the host may; each must hand back the one module object with both kept.
IMPORTED_AGAIN = """
import importlib, importlib.util, json, sys
sys._MEIPASS = {bundle!r}
name, function = {name!r}, {function!r}
first = importlib.import_module(name)
stand_in = lambda *args, **kwargs: "stand-in"
setattr(first, function, stand_in)
first.marker = "kept"

def from_its_file():
    spec = importlib.util.find_spec(name)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module

def after_removal():
    del sys.modules[name]
    return importlib.import_module(name)

seen = {{}}
for how, load in [("after removal", after_removal), ("reload", lambda: importlib.reload(first)),
                  ("from its file", from_its_file)]:
    module = load()
    seen[how] = {{"same object": module is first, "registered": sys.modules[name] is first,
                 "replaced function kept": getattr(module, function) is stand_in,
                 "attribute kept": getattr(module, "marker", None) == "kept"}}
print(json.dumps(seen))
"""

ONE_FUNCTION_EACH = [("Quorvex", "Quorvex_Simulator"), (INSTALLER, "add_code_after_line"),
                     ("quorvex_odds._chain", "build_chain")]


@pytest.mark.parametrize("name, function", ONE_FUNCTION_EACH, ids=[n for n, _ in ONE_FUNCTION_EACH])
def test_a_module_imported_again_is_the_same_object_as_the_host_left_it(tmp_path, name, function):
    child = run_python(IMPORTED_AGAIN.format(bundle=str(tmp_path), name=name, function=function))
    assert child.returncode == 0, child.stderr
    seen = json.loads(child.stdout.splitlines()[-1])
    everything_kept = {"same object": True, "registered": True, "replaced function kept": True,
                       "attribute kept": True}
    assert seen == {how: everything_kept for how in ("after removal", "reload", "from its file")}


# A host module that, while Quorvex's initialisation imports it, loads
# Quorvex once more from its file, past sys.modules.
LOADS_QUORVEX_AGAIN = """
import importlib.util
spec = importlib.util.find_spec("Quorvex")
nested = importlib.util.module_from_spec(spec)
try:
    spec.loader.exec_module(nested)
    print("nested: loaded")
except ImportError as error:
    print("nested: ImportError:", error)
"""


def test_a_load_during_initialisation_is_refused_and_the_first_goes_on(tmp_path):
    (tmp_path / "Rotavo.py").write_text(LOADS_QUORVEX_AGAIN)
    standins = os.path.join(os.path.dirname(__file__), "standins")
    child = run_python("""
        import Quorvex
        print("first:", Quorvex.Quorvex_Simulator(1, 100, 0, 100), sys.modules["Quorvex"] is Quorvex)
    """, path=[str(tmp_path), *sys.path, standins])
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        "nested: ImportError: module Quorvex is still being initialised; it cannot be loaded again "
        "until that ends",
        "first: yes True",
    ]


# --- the main interpreter only -----------------------------------------------------

IN_SECOND = """
import sys
sys.path[:] = {path!r}
sys._MEIPASS = {bundle!r}
try:
    import {name}
    print("second: imported", flush=True)
except ImportError as exc:
    print("second: ImportError:", exc, flush=True)
print("second: numpy loaded:", "numpy" in sys.modules, flush=True)
"""

# Run in the main interpreter: `first` before the second interpreter tries
# (when the main goes first), `works` once it has.
MAIN = """
sys._MEIPASS = {bundle!r}
{runner}
if {main_first!r}:
    {first}
run({code!r})
{first}
print("main:", {works})
"""

SHARED = [
    # The chain's module must refuse before its package loads numpy in the
    # second interpreter: numpy loaded there first is lost to every other.
    pytest.param("quorvex_odds", "import quorvex_odds", "0 < quorvex_odds.odds(1, 100, 10, 50).won < 1",
                 "quorvex_odds._chain", id="quorvex_odds"),
    # The run at import is made in the main interpreter, before or after.
    pytest.param(INSTALLER, f"import {INSTALLER}", f"{INSTALLER}.base_path == sys._MEIPASS", INSTALLER,
                 id=INSTALLER),
]


@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "second-first"])
@pytest.mark.parametrize("runner", SECOND_INTERPRETERS)
@pytest.mark.parametrize("name, first, works, refused", SHARED)
def test_a_second_interpreter_is_refused_before_it_loads_anything(tmp_path, runner, main_first, name,
                                                                   first, works, refused):
    pytest.importorskip(NEEDS[runner])
    code = IN_SECOND.format(path=sys.path, bundle=str(tmp_path), name=name)
    child = run_python(MAIN.format(bundle=str(tmp_path), runner=SECOND_INTERPRETERS[runner],
                                   main_first=main_first, first=first, code=code, works=works))
    assert child.returncode == 0, child.stderr
    # The installer's run finds no page or script in the empty bundle folder.
    lines = [line for line in child.stdout.splitlines() if not line.startswith("An error occurred: ")]
    assert lines == [f"second: ImportError: module {refused} does not support loading in subinterpreters",
                     "second: numpy loaded: False",
                     "main: True"]

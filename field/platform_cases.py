"""The same generated cases on any interpreter, one JSON line each, so that
two builds (Linux, and the Windows build under Wine) can be held against
each other line by line (field/windows_suite.py compares them).

Each line is one call and what it left: its answer (or the error it raised,
type and text), what it printed, a digest of the shared generator's state
after it and the generator's next draw; for the installer, what it printed
and the page and script it left (their bytes' digest). Floats are written
with repr, which is the same on every platform. Paths are written relative
to the case's folder, so that the folders' names do not count.

The installer's cases run under Windows' file semantics: the system's own on
Windows, the stand-ins of tests/windows_files.py elsewhere (so equal lines
also say that the stand-ins write what Windows writes).

    python field/platform_cases.py OUTPUT.jsonl
"""

import collections
import contextlib
import hashlib
import io
import json
import os
import random
import shutil
import sys
import tempfile
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTS = os.path.join(ROOT, "tests")
FRONT_END = os.path.join(TESTS, "installer", "front_end")
# The recording Live_Graph, devhost's virtual table (as Rotavo, below), the
# generated amounts of the differential tests, the Windows file semantics.
sys.path[:0] = [os.path.join(TESTS, "standins"), TESTS, os.path.join(ROOT, "devhost")]

import fast_cases  # noqa: E402
import windows_files  # noqa: E402


def devhost_rotavo():
    """devhost's Rotavo (the virtual table) in the place of the recording one
    that shares its name, before the strategy module binds it."""
    import importlib.util

    spec = importlib.util.spec_from_file_location("Rotavo",
                                                  os.path.join(ROOT, "devhost", "Rotavo.py"))
    module = importlib.util.module_from_spec(spec)
    sys.modules["Rotavo"] = module
    spec.loader.exec_module(module)

SIMULATOR_CASES = 3000
PERCENTAGE_CASES = 60
SEED = 20261224


def digest(data):
    return hashlib.sha256(data).hexdigest()


def state_digest():
    return digest(repr(random.getstate()).encode("ascii"))


def outcome(call, *args, **kwargs):
    """What the call returned or raised, what it printed, and the generator
    after it."""
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            answer = repr(call(*args, **kwargs))
    except Exception as error:  # the error is part of the answer
        answer = f"{type(error).__name__}: {error}"
    return {"answer": answer, "printed": out.getvalue(), "state": state_digest(),
            "next": repr(random.random())}


# ------------------------------------------------------------ the strategy module

def strategy_cases(Quorvex):
    for i, (kind, case) in enumerate(fast_cases.cases(SIMULATOR_CASES, seed=SEED)):
        *args, seed = case
        random.seed(seed)
        yield {"call": "Quorvex_Simulator", "kind": kind, "args": repr(args),
               **outcome(Quorvex.Quorvex_Simulator, *args)}
    small = [c for c in fast_cases.cases(40 * PERCENTAGE_CASES, seed=SEED + 1)
             if c[0] in ("small_ints", "two_decimals", "halves")][:PERCENTAGE_CASES]
    for i, (kind, case) in enumerate(small):
        *args, seed = case
        random.seed(seed)
        yield {"call": "Quorvex_Percentage", "kind": kind, "args": repr(args),
               **outcome(Quorvex.Quorvex_Percentage, *args, i % 4 == 0)}
    for amounts in [(1000, 50, 500), (200, 25, 160), (100, 10, 100), (50.5, 5.25, 40)]:
        random.seed(sum(amounts))
        yield {"call": "Quorvex_Optimal_Base_Unit", "args": repr(amounts),
               **outcome(Quorvex.Quorvex_Optimal_Base_Unit, "Virtual Casino", "Virtual Table",
                         "EUR", *amounts)}
    refused = [
        ("Quorvex_Simulator", (0.0001, 100, 10, 100)),  # an opening bet that rounds to 0
        ("Quorvex_Simulator", ("1", 100, 10, 100)),
        ("Quorvex_Simulator", (1, 100, 10)),
        ("Quorvex_Simulator", (1, float("nan"), 10, 100)),
        ("Quorvex_Percentage", (-1, 100, 10, 100, True)),
        ("Quorvex_Percentage", (1, 2**63, 10, 100, True)),
    ]
    for name, args in refused:
        random.seed(5)
        yield {"call": name, "args": repr(args), **outcome(getattr(Quorvex, name), *args)}


def live_sessions(Quorvex):
    """Whole sessions on the virtual table, on a virtual clock."""
    import recorder
    import Rotavo
    from virtual_clock import VirtualClock
    from virtual_table import VirtualTable

    sessions = [(seed, variant, base_unit, balance, goal, loss)
                for seed, variant, base_unit, balance, goal, loss in [
                    (1, "low", 1, 200, 25, 160), (2, "high", 0.5, 100, 10, 100),
                    (3, "Quorvex on Low", 2, 1000, 50, 500), (4, "high", 0.1, 30.5, 3.3, 20),
                    (5, "low", 5, 500, 200, 450), (6, "Quorvex on High", 0.2, 80, 8, 79.9)]]
    with tempfile.TemporaryDirectory() as folder:
        for seed, variant, base_unit, balance, goal, loss in sessions:
            recorder.reset()
            table = Rotavo.use(VirtualTable(seed=seed, base_unit=base_unit, balance=balance,
                                            output_folder=os.path.join(folder, str(seed))))
            random.seed(seed)
            with VirtualClock(start=1_798_000_000).install():
                result = outcome(Quorvex.Quorvex_Strategy, table.casino, table.table,
                                 table.currency, base_unit, balance, goal, loss, variant,
                                 "player@example.invalid", 1, True)
            yield {"call": "Quorvex_Strategy", "args": repr((seed, variant, base_unit, balance,
                                                             goal, loss)),
                   **result, "record": repr(table.records[-1][1:]) if table.records else None,
                   "table_balance": repr(table.balance), "problems": table.problems,
                   "host_calls": len(recorder.calls)}


# The figures of a solve that are the same on every build (its seconds are not).
ODDS_FIGURES = ("won", "lost", "table_limit", "tied", "expected_final_balance", "expected_gain",
                "expected_spins", "states", "ends", "roots", "solve_bytes")

ODDS_PLAYS = [
    # (base unit, balance, goal, loss limit), table limit
    ((1, 1000, 50, 500), None), ((1, 1000, 50, 500), 5), ((0.5, 100, 10, 100), None),
    ((0.5, 100, 10, 100), 5), ((2, 300, 40, 250), None), ((2, 300, 40, 250), 5),
    ((0.2, 100, 7.5, 40.5), 2.5), ((1, 100, 50, 36), 1), ((0, 100, 0, 100), None),
    ((True, 1000, 50, 500), True), ((0.01, 1000, 500, 999.99), None),
]

ODDS_REFUSED = [
    # keyword arguments of odds(), beside the good play's amounts
    {"base_unit": "1"}, {"initial_balance": 2**53 + 1}, {"goal": float("nan")},
    {"initial_balance": 2**53 - 10}, {"base_unit": 0.1, "initial_balance": 1e300, "goal": 1e308},
    {"base_unit": 0.0001}, {"table_limit": 0}, {"table_limit": False},
    {"state_limit": 821}, {"state_limit": 0}, {"memory_limit": 1000}, {"memory_limit": 0},
]


def odds_figures(o):
    return {name: repr(getattr(o, name)) for name in ODDS_FIGURES}


def chain_tables(c):
    """The chain's size, start and a digest of each of its tables (their
    bytes: the same exact amounts, the same steps, in the same order)."""
    tables = {name: digest(getattr(c, name).tobytes())
              for name in ("next", "balance", "bet", "end_balance", "end_bet", "end_outcome")}
    return {"start": c.start, "states": c.states, "ends": c.ends, "tables": tables}


def exact_odds():
    import quorvex_odds

    random.seed(SEED)  # the solves draw nothing: each line's state says so
    yield {"call": "quorvex_odds limits", "STATE_LIMIT": quorvex_odds.STATE_LIMIT,
           "SOLVE_MEMORY_LIMIT": quorvex_odds.SOLVE_MEMORY_LIMIT, "OUTCOMES": quorvex_odds.OUTCOMES}
    for args, table_limit in ODDS_PLAYS:
        o = quorvex_odds.odds(*args, table_limit=table_limit)
        c = quorvex_odds.chain(*args, table_limit=table_limit)
        yield {"call": "quorvex_odds.odds", "args": repr((args, table_limit)),
               "chances": repr(o.chances()), **odds_figures(o),
               "band": repr(quorvex_odds.estimate_band(o.won)), "chain": chain_tables(c),
               "start state": repr(c.state(c.start)),
               "ends by outcome": sorted(collections.Counter(
                   c.outcome(-1 - end) for end in range(c.ends)).items())}
    # the memory a solve takes is its limit: one byte less is refused
    needs = quorvex_odds.odds(1, 1000, 50, 500).solve_bytes
    for limit in (needs, needs - 1):
        yield {"call": "quorvex_odds.odds", "args": repr(((1, 1000, 50, 500), limit)),
               **outcome(lambda: odds_figures(quorvex_odds.odds(1, 1000, 50, 500,
                                                                memory_limit=limit)))}
    for change in ODDS_REFUSED:
        kwargs = {"base_unit": 1, "initial_balance": 1000, "goal": 50, "max_loss": 500, **change}
        yield {"call": "quorvex_odds.odds", "args": repr(change),
               **outcome(quorvex_odds.odds, **kwargs)}


# ------------------------------------------------------------ the installer

@contextlib.contextmanager
def windows_semantics():
    """This platform's Windows file semantics in place for the block."""
    undo = []

    def setattr_(owner, name, value):
        undo.append((owner, name, getattr(owner, name)))
        setattr(owner, name, value)

    files = windows_files.WindowsFiles().install(setattr_)
    try:
        yield files
    finally:
        for owner, name, value in reversed(undo):
            setattr(owner, name, value)


FRONT_END_FILES = ("index.html", "scripts.js")


def relative(text, folder, names=("page.txt",)):
    """The text with the folder's paths (as str and as repr) written as
    <folder>/name."""
    for name in list(names) + [""]:
        path = os.path.join(folder, name) if name else folder
        shown = f"<folder>/{name}" if name else "<folder>"
        text = text.replace(repr(path), repr(shown)).replace(path, shown)
    return text


PAGE_VARIANTS = {
    # name: how the page is changed before the run (bytes -> bytes)
    "as shipped": lambda data: data,
    "\\r\\n line ends": windows_files.crlf,
    "lone \\r line ends": lambda data: data.replace(b"\n", b"\r"),
    "ANSI letters": lambda data: data.replace(b"<title>", "<title>Caf\xe9 \u20ac ".encode("cp1252"), 1),
    "not in the code page": lambda data: data.replace(b"<title>", b"<title>\x81", 1),
    "the first anchor missing": lambda data: data.replace(b"Zephyrine", b"Zephyrina"),
    "empty": lambda data: b"",
    "missing": None,
}


def run_at_import(folder):
    """The installer's run at import in a fresh interpreter under this
    platform's Windows file semantics; what it printed."""
    import subprocess

    code = windows_files.install_code() + textwrap.dedent(f"""
        sys.path.insert(0, {folder!r})
        import Add_strategy_Quorvex
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=300, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr


def installer_cases():
    import importlib.util

    module = importlib.util.find_spec("Add_strategy_Quorvex").origin
    for variant, change in PAGE_VARIANTS.items():
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(module, folder)
            for name in FRONT_END_FILES:
                with open(os.path.join(FRONT_END, name), "rb") as f:
                    data = f.read()
                target = os.path.join(folder, name)
                if name == "index.html" and change is None:
                    continue
                with open(target, "wb") as f:
                    f.write(change(data) if name == "index.html" else data)
            status, out, err = run_at_import(folder)
            left = {}
            for name in FRONT_END_FILES:
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        data = f.read()
                    left[name] = {"bytes": len(data), "sha256": digest(data),
                                  "line ends": [data.count(b"\r\n"), data.count(b"\n")]}
            yield {"call": "import Add_strategy_Quorvex", "variant": variant, "status": status,
                   "printed": relative(out, folder, FRONT_END_FILES),
                   "errors": relative(err, folder, FRONT_END_FILES), "left": left,
                   # nothing else is left beside them
                   "files": sorted(set(os.listdir(folder)) - {os.path.basename(module)})}


def insertion_cases(installer):
    """The insertion and removal functions on generated pages."""
    rng = random.Random(SEED)
    words = ["A", "B", "C", "<p>", "caf\xe9", "x = 1;", "", " ", "\t}"]
    with tempfile.TemporaryDirectory() as folder, windows_semantics():
        path = os.path.join(folder, "page.txt")
        for i in range(120):
            lines = [rng.choice(words) for _ in range(rng.randint(0, 12))]
            end = rng.choice(["\n", "\r\n", "\r"])
            data = end.join(lines).encode("cp1252") + (end.encode() if rng.random() < 0.7 else b"")
            with open(path, "wb") as f:
                f.write(data)
            function = rng.choice(["add_code_after_line", "add_code_after_two_lines",
                                   "add_code_after_three_lines", "delete_blocks_from_html_file",
                                   "delete_blocks_from_js_file"])
            if function.startswith("add"):
                args = (path, rng.choice(["\nX\n", "\nY", "Z\n"]), rng.choice(words))
            else:
                args = (path, [rng.choice(words) for _ in range(rng.randint(1, 3))])
            result = outcome(getattr(installer, function), *args)
            with open(path, "rb") as f:
                left = f.read()
            yield {"call": function, "case": i, "answer": result["answer"],
                   "printed": relative(result["printed"], folder), "page": data.hex(),
                   "left": left.hex()}


def main(argv):
    import importlib

    with tempfile.TemporaryDirectory() as empty:
        sys._MEIPASS = empty  # the run at import finds nothing to patch here
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                installer = importlib.import_module("Add_strategy_Quorvex")
        finally:
            del sys._MEIPASS
    devhost_rotavo()
    import Quorvex

    families = [strategy_cases(Quorvex), live_sessions(Quorvex), exact_odds(),
                installer_cases(), insertion_cases(installer)]
    count = 0
    with open(argv[0], "w", encoding="utf-8", newline="\n") as out:
        for family in families:
            for record in family:
                out.write(json.dumps(record, sort_keys=True) + "\n")
                count += 1
    print(f"{count} cases written to {argv[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

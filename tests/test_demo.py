"""The demo's own options: refused before anything is played or written, and explained.

The demo runs as the user runs it, in a child interpreter; every case gives
it an output folder inside the test's own folder, so "nothing written" is
the test folder's tree unchanged.
"""

import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "devhost", "demo.py")
TAKEN = "the table takes the base units 0.1, 0.2, 0.5, 1, 2, 5"
AT_ONCE = "or the session would end at once"


def demo(*options, timeout=120):
    return subprocess.run([sys.executable, DEMO, *options], capture_output=True, text=True,
                          timeout=timeout, cwd=ROOT)


def tree(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, dirs, files in os.walk(folder) for name in dirs + files)


@pytest.fixture
def blocked(tmp_path):
    """A regular file where the output folder's parent should be."""
    path = tmp_path / "a-file"
    path.write_text("not a folder\n")
    return path


ABOVE = "above 1,000,000,000.00, the most an amount may be for every cent to be booked exactly"
REFUSED = [
    (["--base-unit", "0.25"], "--base-unit 0.25: " + TAKEN),
    (["--base-unit", "7"], "--base-unit 7: " + TAKEN),
    (["--base-unit", "nan"], "--base-unit nan: not a finite amount"),
    (["--balance", "inf"], "--balance inf: not a finite amount"),
    (["--goal=-inf"], "--goal -inf: not a finite amount"),
    (["--goal", "ten"], "--goal ten: not a number"),
    # past what a two-decimal balance holds exactly (a session at 1e300 never ends)
    (["--balance", "1e300"], "--balance 1e300: " + ABOVE),
    (["--goal", "1e300"], "--goal 1e300: " + ABOVE),
    (["--balance", "1e17", "--max-loss", "1e17"], "--balance 1e17: " + ABOVE),
    (["--balance", "5e15", "--base-unit", "0.1"], "--balance 5e15: " + ABOVE),
    (["--table-limit", "1000000000.01"], "--table-limit 1000000000.01: " + ABOVE),
    (["--balance", "200.005"], "--balance 200.005: not a two-decimal amount"),
    (["--balance", "-100"], "--balance -100: the starting balance must be above 0"),
    (["--balance", "0"], "--balance 0: the starting balance must be above 0"),
    (["--goal", "0"], "--goal 0: the goal must be above 0, " + AT_ONCE),
    (["--goal", "-5"], "--goal -5: the goal must be above 0, " + AT_ONCE),
    (["--max-loss", "0"], "--max-loss 0: the loss limit must be above 0, " + AT_ONCE),
    (["--max-loss", "-1"], "--max-loss -1: the loss limit must be above 0, " + AT_ONCE),
    (["--table-limit", "0"], "--table-limit 0: the table limit must be above 0, " + AT_ONCE),
    (["--max-loss", "200.01"], "--max-loss 200.01: the loss limit cannot be more than the "
                               "starting balance 200.00"),
    (["--variant", "middle"], "argument --variant: invalid choice: 'middle'"),
    (["--seed", "x"], "--seed x: not a whole number"),
    (["--spins", "3"], "unrecognized arguments: --spins 3"),
]


@pytest.mark.parametrize("options, reason", REFUSED, ids=lambda case: " ".join(case)
                         if isinstance(case, list) else None)
def test_bad_options_are_refused_in_one_line(tmp_path, options, reason):
    output = tmp_path / "out"
    done = demo(*options, "--output", str(output))
    assert done.returncode == 2
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith("./run demo: error: ") and reason in lines[0]
    assert tree(tmp_path) == []


@pytest.mark.parametrize("where", ["the file itself", "a folder under the file", "no folder"])
def test_an_output_folder_that_cannot_be_written_is_refused(tmp_path, blocked, where):
    output = {"the file itself": blocked, "a folder under the file": blocked / "sub" / "deeper",
              "no folder": ""}[where]
    done = demo("--output", str(output))
    assert done.returncode == 2 and done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith(f"./run demo: error: --output {output}: the folder cannot be "
                               "written (" if output else "./run demo: error: --output '': no "
                               "folder given")
    assert tree(tmp_path) == ["a-file"]
    assert blocked.read_text() == "not a folder\n"


@pytest.mark.parametrize("options", [
    ["--max-loss", "200"],               # the whole starting balance may be lost
    ["--base-unit", "2.0", "--goal", "0.01"],
    ["--max-loss", "5", "--base-unit", "0.5"],  # below the opening bet: a session of no spins
    # the largest balance, and one cent below it: the table's cents and the session's agree
    ["--balance", "1000000000", "--max-loss", "300"],
    ["--balance", "999999999.99", "--base-unit", "0.1", "--goal", "1"],
])
def test_options_at_the_edges_are_played(tmp_path, options):
    pytest.importorskip("matplotlib")
    output = tmp_path / "new" / "nested"
    done = demo(*options, "--output", str(output))
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr
    assert any(line.startswith("session record: date=") for line in done.stdout.splitlines())
    assert os.path.isfile(output / "sessions.csv")
    assert not os.path.exists(output / ".write-check")


def test_help_gives_every_option_its_meaning_and_default():
    done = demo("--help")
    assert done.returncode == 0 and done.stderr == ""
    text = done.stdout
    assert text.startswith("usage: ./run demo ")
    options = re.findall(r"^  (--[a-z-]+)", text, flags=re.MULTILINE)
    assert options == ["--seed", "--variant", "--base-unit", "--balance", "--goal", "--max-loss",
                       "--table-limit", "--output"]
    entries = re.split(r"^  (?=--)", text.split("\noptions:\n")[1], flags=re.MULTILINE)[1:]
    for entry in entries:
        meaning = " ".join(entry.split())
        assert re.search(r"\(default [^)]+\)", meaning), meaning
    assert "0.1, 0.2, 0.5, 1, 2, 5 EUR" in " ".join(text.split())

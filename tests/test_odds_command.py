"""The odds command (devhost/odds.py, ./run odds): its JSON lines, its table,
its charts and its one-line refusals."""

import json
import os
import subprocess
import sys

import pytest

import quorvex_odds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMMAND = os.path.join(ROOT, "devhost", "odds.py")
TABLE_BASE_UNITS = [0.1, 0.2, 0.5, 1, 2, 5]  # the virtual table's
KEYS = {"base_unit", "won", "lost", "tied", "table_limit", "expected_final_balance", "expected_spins",
        "states", "reach_goal", "estimate", "band_low", "band_high"}


def odds_command(tmp_path, *options):
    return subprocess.run([sys.executable, COMMAND, "--output", str(tmp_path), *options],
                          capture_output=True, text=True, timeout=300)


def json_lines(done):
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


@pytest.mark.parametrize("table_limit", [None, 5])
def test_json_has_a_line_per_base_unit_of_the_table(tmp_path, table_limit):
    options = ["--json"] + ([] if table_limit is None else ["--table-limit", str(table_limit)])
    rows = json_lines(odds_command(tmp_path, *options))
    assert [r["base_unit"] for r in rows] == TABLE_BASE_UNITS
    for r in rows:
        assert KEYS <= set(r)
        shown = quorvex_odds.odds(r["base_unit"], 1000, 50, 500, table_limit)
        assert (r["won"], r["lost"], r["tied"], r["table_limit"]) == (
            shown.won, shown.lost, shown.tied, shown.table_limit)
        assert (r["expected_final_balance"], r["expected_spins"], r["states"]) == (
            shown.expected_final_balance, shown.expected_spins, shown.states)
        assert r["reach_goal"] == quorvex_odds.odds(r["base_unit"], 1000, 50, 500).won
        assert r["band_low"] < r["reach_goal"] < r["band_high"]
        assert 0 <= r["estimate"] <= 1
    if table_limit is None:
        assert all(r["won"] == r["reach_goal"] and r["table_limit"] == 0 for r in rows)
    else:
        assert all(r["won"] < r["reach_goal"] and r["table_limit"] > 0 for r in rows)


def test_json_amounts_are_the_ones_given(tmp_path):
    (r,) = json_lines(odds_command(tmp_path, "--json", "--base-unit", "1", "--balance", "1000",
                                   "--goal", "1000", "--max-loss", "1000"))
    assert (r["base_unit"], r["initial_balance"], r["goal"], r["max_loss"]) == (1, 1000, 1000, 1000)
    assert r["states"] == 4782


def test_table_and_charts(tmp_path):
    pytest.importorskip("matplotlib")
    done = odds_command(tmp_path, "--base-unit", "1", "--table-limit", "5")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    (row,) = [line for line in lines if line.split()[:1] == ["1"]]
    assert row.split()[1] == "79.012"  # the exact chance, in percent
    assert "Table Limit %" in "\n".join(lines)
    charts = [line.split(": ", 1)[1] for line in lines if line.startswith("chart: ")]
    assert [os.path.basename(p) for p in charts] == ["odds_by_base_unit.png", "odds_by_goal.png"]
    for path in charts:
        with open(path, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"


ABOVE = "above 1,000,000,000.00, the most an amount may be for every cent to be booked exactly"


@pytest.fixture
def blocked(tmp_path):
    """A regular file where an output folder should be."""
    path = tmp_path / "a-file"
    path.write_text("not a folder\n")
    return path


@pytest.mark.parametrize("options, words", [
    (["--goal", "x"], "--goal x: not a number"),
    (["--bogus"], "unrecognized arguments: --bogus"),
    (["--table-limit"], "expected one argument"),
    (["--table-limit", "0"], "--table-limit 0: the table limit must be above 0"),
    (["--table-limit", "-1"], "--table-limit -1: the table limit must be above 0"),
    (["--base-unit", "0"], "--base-unit 0: must be above 0"),
    (["--base-unit", "0.001"], "--base-unit 0.001: not a two-decimal amount"),
    (["--balance", "-5"], "--balance -5: the starting balance must be above 0"),
    (["--goal", "-1"], "--goal -1: the goal must be above 0"),
    (["--max-loss", "-3"], "--max-loss -3: the loss limit must be above 0"),
    (["--max-loss", "1000.01"], "--max-loss 1000.01: the loss limit cannot be more than the "
                                "starting balance 1000.00"),
    (["--balance", "1e300"], "--balance 1e300: " + ABOVE),
    (["--balance", "9007199254740993"], "--balance 9007199254740993: " + ABOVE),
    (["--goal", "nan"], "--goal nan: not a finite amount"),
    (["--seed", "1.5"], "--seed 1.5: not a whole number"),
    (["--output", "/proc/nope"], "--output /proc/nope: the folder cannot be written"),
    (["--output", ""], "--output '': no folder given"),
    (["--json", "--charts", "--output", "/proc/nope"], "--output /proc/nope: the folder cannot"),
    (["--output", "BLOCKED"], "the folder cannot be written"),
    (["--output", "BLOCKED/sub"], "the folder cannot be written"),
], ids=repr)
def test_bad_options_give_one_line_and_write_nothing(tmp_path, blocked, options, words):
    output = tmp_path / "out"
    options = [o.replace("BLOCKED", str(blocked)) for o in options]
    done = subprocess.run([sys.executable, COMMAND, "--output", str(output), *options],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 2
    assert done.stdout == ""
    (line,) = done.stderr.splitlines()
    assert line.startswith("./run odds: error: ") and words in line
    assert sorted(os.listdir(tmp_path)) == ["a-file"] and blocked.read_text() == "not a folder\n"


def test_json_draws_no_chart_unless_asked(tmp_path, blocked):
    # the output folder is not even tried: a file stands there
    rows = json_lines(odds_command(blocked, "--json", "--base-unit", "1"))
    assert [r["base_unit"] for r in rows] == [1] and blocked.read_text() == "not a folder\n"
    pytest.importorskip("matplotlib")
    charts = tmp_path / "charts"
    done = odds_command(charts, "--json", "--charts", "--base-unit", "1")
    assert json_lines(done)[0]["states"] == 822
    assert sorted(os.listdir(charts)) == ["odds_by_base_unit.png", "odds_by_goal.png"]


# The command with quorvex_odds' limit on a chain's playing states lowered:
# the same refusal as a chain past the real limit, without building millions
# of states first.
WITH_STATE_LIMIT = """
import functools, os, runpy, sys
sys.argv[0] = sys.path[0] = {command!r}  # as `python COMMAND` has them
sys.path[0] = os.path.dirname(sys.argv[0])
import quorvex_odds
quorvex_odds.odds = functools.partial(quorvex_odds.odds, state_limit=int(sys.argv.pop(1)))
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def odds_command_with_state_limit(tmp_path, state_limit, *options):
    return subprocess.run([sys.executable, "-c", WITH_STATE_LIMIT.format(command=COMMAND),
                           str(state_limit), "--output", str(tmp_path), *options],
                          capture_output=True, text=True, timeout=300)


def test_a_base_unit_past_a_limit_gets_its_own_row(tmp_path):
    # 0.1 makes a chain of 16962 playing states, past the limit; 0.2's 7137 and the others are answered
    rows = json_lines(odds_command_with_state_limit(tmp_path, 10000, "--json"))
    assert [r["base_unit"] for r in rows] == TABLE_BASE_UNITS
    refused, *answered = rows
    assert refused["refused"].startswith("the simulator's chain: the chain has more than ")
    assert "more than 10000 playing states" in refused["refused"]
    assert "won" not in refused and 0 <= refused["estimate"] <= 1
    assert all("refused" not in r and r["band_low"] < r["reach_goal"] < r["band_high"]
               for r in answered)
    assert answered[0]["states"] == 7137
    pytest.importorskip("matplotlib")
    lines = odds_command_with_state_limit(tmp_path, 10000).stdout.splitlines()
    (row,) = [line for line in lines if line.split()[:1] == ["0.1"]]
    assert "no exact odds: the simulator's chain: the chain has more than" in row


def test_legend_explains_every_column(tmp_path):
    done = odds_command(tmp_path, "--no-charts", "--base-unit", "1", "--table-limit", "5")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    head = next(line for line in lines if line.startswith("base unit"))
    explained = [line[2:].split("  ")[0] for line in lines if line.startswith("  ")
                 and not line.startswith("   ")]
    assert explained == ["base unit", "exact %", "estimate %", "95% band", "exp. gain",
                         "exp. spins", "states", "live: Won % .. Tied %"]
    for column in [*explained[:-1], "live:", "Won %", "Lost %", "Table Limit %", "Tied %"]:
        assert column in head
    assert lines[0].startswith("Quorvex exact odds: balance 1000.00, goal 50.00 (goal line "
                               "1050.00), loss limit 500.00 (loss-limit line 500.00), table limit "
                               "5.00 (zero stake)")


def test_demo_prints_the_exact_chances_of_its_optimal_base_unit(tmp_path):
    pytest.importorskip("matplotlib")
    done = subprocess.run([sys.executable, os.path.join(ROOT, "devhost", "demo.py"), "--output",
                           str(tmp_path), "--balance", "200", "--goal", "25", "--max-loss", "160",
                           "--table-limit", "1"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    optimal = next(i for i, line in enumerate(lines) if line.startswith("optimal base unit for the table: "))
    assert lines[optimal].endswith("% of 10000 simulated sessions reach the goal; the simulator "
                                   "plays without a table limit)")
    shown = lines[optimal].split(": ")[1].split()[0]
    base_unit = 1 if shown == "1.00" else float(shown)
    free = quorvex_odds.odds(base_unit, 200, 25, 160).won
    limited = quorvex_odds.odds(base_unit, 200, 25, 160, table_limit=1).won
    assert limited < free
    assert lines[optimal + 1] == (f"exact chance of reaching the goal with {base_unit:.2f} EUR: "
                                  f"{free:.2%} without a table limit, {limited:.2%} with this "
                                  "session's table limit of 1.00 EUR")

"""The odds command (devhost/odds.py, ./run odds): its JSON lines, its table,
its charts and its one-line refusals."""

import csv
import json
import math
import os
import re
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
sys.argv[0] = {command!r}  # as `python COMMAND` has them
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


def run_demo(tmp_path, *options):
    done = subprocess.run([sys.executable, os.path.join(ROOT, "devhost", "demo.py"), "--output",
                           str(tmp_path), *options], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_demo_advises_the_exact_best_base_unit_beside_the_plugins_estimate(tmp_path):
    pytest.importorskip("matplotlib")
    lines = run_demo(tmp_path / "first", "--table-limit", "1", "--seed", "7")
    estimate_at = next(i for i, line in enumerate(lines)
                       if line.startswith("the plug-in's estimate of the optimal base unit: "))
    found = re.fullmatch(r"the plug-in's estimate of the optimal base unit: (\d+\.\d\d) EUR "
                         r"\((\d+\.\d\d)% of 10000 simulated sessions reach the goal, host "
                         r"generator seeded with 7; the simulator plays without a table limit\)",
                         lines[estimate_at])
    assert found, lines[estimate_at]
    shown = found.group(1)
    estimate = 1 if shown == "1.00" else float(shown)
    free = quorvex_odds.odds(estimate, 200, 25, 160).won
    limited = quorvex_odds.odds(estimate, 200, 25, 160, table_limit=1).won
    assert limited < free
    assert lines[estimate_at + 1] == (f"exact chance of reaching the goal with {estimate:.2f} EUR: "
                                      f"{free:.2%} without a table limit, {limited:.2%} with this "
                                      "session's table limit of 1.00 EUR")
    # the exact best for the table limit, its runner-up, and the estimate's pick beside them
    ranked = quorvex_odds.rank(TABLE_BASE_UNITS, 200, 25, 160, 1)
    assert [c.base_unit for c in ranked[:2]] == [0.5, 0.2] and estimate != 0.5
    assert lines[estimate_at + 2] == ("exact best base unit for this table limit: 0.50 EUR "
                                      f"({ranked[0].chance:.2%} reach the goal, expected gain "
                                      f"{ranked[0].expected_gain:+.2f} EUR)")
    assert lines[estimate_at + 3] == ("  runner-up: 0.20 EUR "
                                      f"({ranked[1].chance:.2%} reach the goal, expected gain "
                                      f"{ranked[1].expected_gain:+.2f} EUR)")
    picked = next(c for c in ranked if c.base_unit == estimate)
    assert lines[estimate_at + 4] == (f"  the plug-in's estimate picks {estimate:.2f} EUR: exactly "
                                      f"{picked.chance:.2%} reach the goal, expected gain "
                                      f"{picked.expected_gain:+.2f} EUR for this table limit")
    # the seed makes the estimate repeat, run after run
    again = run_demo(tmp_path / "again", "--table-limit", "1", "--seed", "7")
    assert again[estimate_at] == lines[estimate_at]


def test_demo_and_page_write_the_same_record(tmp_path):
    # the demo's session record carries its loss limit; the page's is held against it in
    # tests/host, both from the one set-up of the virtual host
    run_demo(tmp_path, "--max-loss", "150", "--seed", "3")
    with open(tmp_path / "sessions.csv", newline="") as f:
        header, row = list(csv.reader(f))
    assert dict(zip(header, row))["max_loss"] == "150.00"
    assert sorted(name for name in os.listdir(tmp_path) if name[-4:] in (".png", ".csv", ".eml")) == \
        ["balance_curve_001.csv", "live_graph_001.png", "report_001.eml", "sessions.csv"]


ADVICE_CASES = [
    # (options, exact best, runner-up or None)
    (["--table-limit", "1", "--balance", "200", "--goal", "25", "--max-loss", "160"], 0.5, 0.2),
    (["--balance", "1000", "--goal", "50", "--max-loss", "500"], 1, 2),
    (["--base-unit", "1"], 1, None),
]


@pytest.mark.parametrize("options, best, runner_up", ADVICE_CASES, ids=repr)
def test_the_table_and_the_json_name_the_exact_best(tmp_path, options, best, runner_up):
    done = odds_command(tmp_path, "--no-charts", *options)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    (at,) = [i for i, line in enumerate(lines) if line.startswith("exact best base unit ")]
    where = "for this table limit" if "--table-limit" in options else "without a table limit"
    assert lines[at].startswith(f"exact best base unit {where}: {best:.2f} EUR (")
    if runner_up is None:
        assert at == len(lines) - 1
    else:
        assert lines[at + 1].startswith(f"  runner-up: {runner_up:.2f} EUR (")
    # --json: each line's exact_rank, 1 for the best, and nothing but JSON on standard output
    rows = json_lines(odds_command(tmp_path, "--json", *options))
    ranked = sorted((r for r in rows if r["exact_rank"] is not None), key=lambda r: r["exact_rank"])
    assert [r["exact_rank"] for r in ranked] == list(range(1, len(ranked) + 1))
    assert ranked[0]["base_unit"] == best
    assert all(a["won"] >= b["won"] for a, b in zip(ranked, ranked[1:]))


def test_map_of_the_choices(tmp_path):
    pytest.importorskip("matplotlib")
    done = odds_command(tmp_path, "--no-charts", "--map", "--table-limit", "1", "--balance", "200",
                        "--goal", "25", "--max-loss", "160")
    assert done.returncode == 0, done.stderr
    written = [line.split(": ", 1)[1] for line in done.stdout.splitlines() if line.startswith("map: ")]
    assert [os.path.basename(p) for p in written] == ["choice_map.json", "choice_map.png"]
    with open(written[0]) as f:
        figures = json.load(f)
    with open(written[1], "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    # the map is of the exact best (0.5 for this table limit), over 20 x 20 choices
    assert (figures["base_unit"], figures["table_limit"]) == (0.5, 1)
    goals, losses = figures["goals"], figures["max_losses"]
    assert len(goals) >= 20 and len(losses) >= 20 and 25 in goals and 160 in losses
    assert max(losses) == 200 and goals == sorted(goals) and losses == sorted(losses)
    for i in (0, goals.index(25), len(goals) - 1):
        for j in (0, losses.index(160), len(losses) - 1):
            o = quorvex_odds.odds(0.5, 200, goals[i], losses[j], 1)
            assert figures["chance"][i][j] == o.won
            assert figures["expected_loss"][i][j] == -o.expected_gain


def test_map_refuses_as_the_odds_command_does(tmp_path, blocked):
    done = odds_command(blocked, "--map", "--json", "--base-unit", "1")
    assert done.returncode == 2 and done.stdout == ""
    assert "the folder cannot be written" in done.stderr and blocked.read_text() == "not a folder\n"


def test_a_map_cell_without_odds_is_empty_and_says_why():
    # a loss limit above the starting balance has no play; the other cells are answered
    found = quorvex_odds.choice_map(1, 100, [10, 20], [50, 150])
    assert all(math.isnan(row[1]) and not math.isnan(row[0]) for row in found.chance)
    assert set(found.refused) == {"10,150", "20,150"}
    assert "above the starting balance" in found.refused["10,150"]
    assert found.as_json()["chance"][0][1] is None
    assert found.chance[0][0] == quorvex_odds.odds(1, 100, 10, 50).won

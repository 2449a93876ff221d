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


@pytest.mark.parametrize("options, words", [
    (["--goal", "x"], "invalid amount value: 'x'"),
    (["--bogus"], "unrecognized arguments: --bogus"),
    (["--table-limit"], "expected one argument"),
    (["--table-limit", "0"], "table_limit must be a positive number"),
    (["--table-limit", "-1"], "table_limit must be a positive number"),
    (["--base-unit", "0"], "opening bet of 0"),
    (["--balance", "9007199254740993"], "beyond +-2**53"),
    (["--base-unit", "0.1", "--balance", "1e300", "--goal", "1e308"], "take too long to end"),
])
def test_bad_options_give_one_line(tmp_path, options, words):
    done = odds_command(tmp_path, *options)
    assert done.returncode == 2
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and words in done.stderr


def test_demo_prints_the_exact_chance_of_its_optimal_base_unit(tmp_path):
    pytest.importorskip("matplotlib")
    done = subprocess.run([sys.executable, os.path.join(ROOT, "devhost", "demo.py"), "--output",
                           str(tmp_path), "--balance", "200", "--goal", "25", "--max-loss", "160"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    optimal = next(i for i, line in enumerate(lines) if line.startswith("optimal base unit for the table: "))
    base_unit = lines[optimal].split(": ")[1].split()[0]
    base_unit = float(base_unit) if "." in base_unit else int(base_unit)
    exact = quorvex_odds.odds(base_unit, 200, 25, 160).won
    assert lines[optimal + 1] == f"exact chance: {exact:.2%}"

"""The demo's own options: refused before anything is played or written, and explained.

The demo runs as the user runs it, in a child interpreter; every case gives
it an output folder inside the test's own folder, so "nothing written" is
the test folder's tree unchanged.
"""

import csv
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, "devhost", "demo.py")
if os.path.join(ROOT, "devhost") not in sys.path:
    sys.path.append(os.path.join(ROOT, "devhost"))  # after the recording stand-ins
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


def test_sessions_csv_tells_sessions_apart(tmp_path):
    pytest.importorskip("matplotlib")
    output = tmp_path / "out"
    output.mkdir()
    # a file of an earlier version: the host's nine columns only
    host_columns = ("date,casino,strategy,base_unit,initial_balance,goal,final_balance,result,"
                    "duration")
    (output / "sessions.csv").write_text(f"{host_columns}\n01/01/2026,C,Quorvex,0.50,200.00,25.00,"
                                         "225.00,Won,0:10:00\n")
    for options in (["--variant", "low", "--max-loss", "100", "--seed", "3"],
                    ["--variant", "high", "--max-loss", "150", "--seed", "4", "--table-limit", "2"]):
        done = demo(*options, "--output", str(output))
        assert done.returncode == 0, done.stderr
    with open(output / "sessions.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == host_columns.split(",") + ["variant", "max_loss", "table_limit", "seed"]
    assert rows[1][9:] == ["", "", "", ""]  # the earlier row keeps its values
    assert [row[9:] for row in rows[2:]] == [["low", "100.00", "100.00", "3"],
                                             ["high", "150.00", "2.00", "4"]]


def demo_graph(tmp_path, table_limit, bets):
    """The demo's graph of a session of len(bets) spins, with its details."""
    import png_graph

    graph = png_graph.PngLiveGraph("Live Stats", "Quorvex", "icon.ico", 200,
                                   path=str(tmp_path / "g.png"), min_interval=0, goal=25,
                                   max_loss=160, variant="High", opening_bet=bets[0],
                                   outcome=lambda: "Table Limit", currency="EUR", base_unit=0.5,
                                   seed=7, table_limit=table_limit)
    balances = [200]
    graph.update_graph("Quorvex", [0], balances, 0)
    for spin, bet in enumerate(bets[1:], start=1):
        balances.append(balances[-1] - bets[spin - 1])
        graph.update_graph("Quorvex", list(range(spin + 1)), balances, bet)
    graph.update_graph("Quorvex", list(range(len(bets) + 1)), balances + [balances[-1] - bets[-1]], 0)
    graph.run()
    figure = graph.figure()
    figure.canvas.draw()
    axes, bars = figure.axes
    return axes, bars, [t.get_text() for t in figure.legends[0].get_texts()]


@pytest.mark.parametrize("table_limit, bets, drawn", [
    (1, [10, 20], True),        # the table limit of the demo's table-limit session: 20 on the axis
    (100, [10, 20, 40], False),  # the default: 2000 far above the bets, named in the legend
])
def test_graph_names_its_lines_and_the_table_limit(tmp_path, table_limit, bets, drawn):
    pytest.importorskip("matplotlib")
    axes, bars, legend = demo_graph(tmp_path, table_limit, bets)
    assert axes.get_title() == "Live Stats: Quorvex on High, base unit 0.50 EUR, seed 7 (Table Limit)"
    assert (axes.get_ylabel(), bars.get_ylabel()) == ("balance (EUR)", "bet (EUR)")
    assert "goal line 225.00 EUR = 200.00 + 25.00" in legend
    assert "loss-limit line 40.00 EUR = 200.00 - 160.00" in legend
    largest = f"table limit: largest bet {20 * table_limit:.2f} EUR ({table_limit:.2f} on number 0)"
    limit_lines = [line for line in bars.get_lines() if len(line.get_ydata())]
    if drawn:
        assert largest in legend
        (line,) = limit_lines
        assert line.get_ydata()[0] == 20 * table_limit <= bars.get_ylim()[1]
    else:
        assert largest + ", above the scale" in legend
        assert limit_lines == [] and bars.get_ylim()[1] < 20 * table_limit

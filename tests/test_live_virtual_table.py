"""Live sessions on the virtual table of devhost/, and the table's own pieces.

The recording stand-ins stay the modules the strategy module is bound to;
their answers are routed to a `VirtualTable`, which keeps its own tally of
the chips on every position and its own bookkeeping of the player's money.
A virtual clock stands in for time.time and time.sleep.
"""

import csv
import email
import os
import subprocess
import sys
import time

import pytest

import Quorvex
from live_support import always

DEVHOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "devhost")
if DEVHOST not in sys.path:
    sys.path.append(DEVHOST)  # after the recording stand-ins: their Rotavo stays bound

import png_graph  # noqa: E402
import virtual_table  # noqa: E402
from virtual_clock import VirtualClock  # noqa: E402
from virtual_table import VirtualTable, best_combination, format_time  # noqa: E402

OPERATIONS = ("is_light", "mute", "speak_message", "max_bets", "can_I_bet", "bet_time_closed",
              "find_best_combination", "click_at_base_unit", "click_on_number", "click_on_six",
              "click_on_first_half", "click_on_second_half", "click_at_repeat", "click_at_double",
              "result_check", "la_partage_tables", "format_time", "save_balance", "save_data",
              "send_email", "get_base_units")


@pytest.fixture
def clock(monkeypatch):
    clock = VirtualClock(start=1_750_000_000.0)
    monkeypatch.setattr(time, "time", clock.time)
    monkeypatch.setattr(time, "sleep", clock.sleep)
    return clock


@pytest.fixture
def on_table(host, clock, tmp_path, monkeypatch):
    """on_table(**table options) -> a VirtualTable that answers for Rotavo."""
    monkeypatch.delenv("QUORVEX_FROM_ADDR", raising=False)

    def make(**options):
        options.setdefault("output_folder", str(tmp_path / "out"))
        options.setdefault("strict", True)
        table = VirtualTable(**options)
        for name in OPERATIONS:
            host.answers[name] = getattr(table, name)
        return table

    return make


def session(table, variant, base_unit, balance=200, goal=20, max_loss=150, live=False):
    Quorvex.Quorvex_Strategy(table.casino, table.table, table.currency, base_unit, balance, goal,
                             max_loss, variant, "player@example.com", "v", live)
    return table.records[-1]


@pytest.mark.parametrize("seed", [3, 11])
@pytest.mark.parametrize("base_unit", [0.1, 0.5, 1, 2])
@pytest.mark.parametrize("variant", ["low", "high"])
def test_chips_match_the_layout_and_the_bookkeeping_agrees(on_table, variant, base_unit, seed):
    # strict: a tally that differs from the layout ends the session loudly
    table = on_table(seed=seed, base_unit=base_unit, balance=200)
    record = session(table, variant, base_unit)

    assert table.problems == []
    spins, balances = table.curve[-1]
    assert len(table.spins) == table.read == spins[-1] >= 1  # every bet was settled
    six_line = ("six_line", 7 if variant == "low" else 5)
    half = ("first_half" if variant == "low" else "second_half", 0)
    for seen in table.spins:
        assert set(seen.layout) == {("number", 0), six_line, half}
        assert seen.layout == seen.expected
        zero = seen.layout[("number", 0)]
        assert (seen.layout[six_line], seen.layout[half]) == (5 * zero, 14 * zero)
    assert record[6] == balances[-1]
    assert record[6] == pytest.approx(table.balance, abs=0.005)
    outcome = "Won" if record[6] >= 200 + 20 else "Lost"
    assert record[7] == outcome


def test_integer_amounts_stay_integers_until_the_first_hit(on_table):
    table = on_table(seed=3, base_unit=1, balance=200)
    session(table, "high", 1)
    spins, balances = table.curve[-1]
    first_hit = next(i for i, seen in enumerate(table.spins) if seen.paid)
    assert all(type(b) is int for b in balances[:first_hit + 1])
    assert all(type(b) is float for b in balances[first_hit + 1:])


# Faults in what the strategy module puts on the table, played through the
# host operations; the table must notice every one of them.
FAULTS = {
    "a chip short on the six-line": ("find_best_combination", lambda table: (
        lambda c, t, cur, amount, v: {k: n - 1 if amount == 5.0 else n
                                      for k, n in best_combination(amount, table.chips).items()})),
    "every stake at half its amount": ("find_best_combination", lambda table: (
        lambda c, t, cur, amount, v: best_combination(amount / 2, table.chips))),
    "the wrong six-line": ("click_on_six", lambda table: (
        lambda c, t, six_line: table.click_on_six(c, t, six_line + 1))),
    "no double after a miss": ("click_at_double", lambda table: always(None)),
    "the second half for the first": ("click_on_first_half", lambda table: (
        lambda c, t: table.click_on_second_half(c, t))),
}


@pytest.mark.parametrize("fault", sorted(FAULTS))
def test_the_table_reports_a_wrong_layout(on_table, host, capsys, fault):
    table = on_table(seed=11, base_unit=1, balance=200, strict=False)
    operation, make = FAULTS[fault]
    host.answers[operation] = make(table)
    session(table, "low", 1, max_loss=60)
    assert table.problems, "the fault went unnoticed"
    assert "VIRTUAL TABLE" in capsys.readouterr().err


def test_clicks_after_betting_closed_are_refused(clock, tmp_path):
    table = VirtualTable(base_unit=1, balance=100, output_folder=str(tmp_path))
    assert table.can_I_bet(table.casino, table.table, "high")
    table.click_at_base_unit(table.casino, table.table, "EUR", 1, 100, 100, "v")
    assert table.bet_time_closed(table.casino, table.table, "high")
    table.click_on_number(table.casino, table.table, 0)
    assert "while betting is closed" in table.problems[-1]
    assert table.balance == 100


def test_window_opens_and_closes_on_the_clock(clock, tmp_path):
    table = VirtualTable(seed=5, betting_seconds=15, spin_seconds=20, output_folder=str(tmp_path))
    start = clock.now
    assert table.can_I_bet(table.casino, table.table, "low") and clock.now == start
    assert table.result_check(table.casino, table.table, 1) is None  # no spin yet
    assert table.bet_time_closed(table.casino, table.table, "low")
    assert 15 <= clock.now - start < 16
    assert table.can_I_bet(table.casino, table.table, "low")
    assert 35 <= clock.now - start < 36
    number = table.result_check(table.casino, table.table, 1)
    assert number in range(37)
    assert number == VirtualTable(seed=5).wheel.randint(0, 36)


@pytest.mark.parametrize("table_limit, outcome, spins", [(100, "Lost", 5), (2, "Table Limit", 2)])
def test_table_limit_ends_the_session_before_a_stake_above_it(on_table, table_limit, outcome,
                                                              spins):
    # seed 11 on "low" misses five times: bets 20, 40, 80 (zero stake 4), 160, 320
    table = on_table(seed=11, base_unit=1, balance=1000, table_limit=table_limit)
    assert table.max_bets(table.casino, table.table) == [table_limit, 6 * table_limit,
                                                         20 * table_limit]
    record = session(table, "low", 1, balance=1000, goal=10, max_loss=1000)
    assert table.problems == []
    assert (record[7], len(table.spins)) == (outcome, spins)
    assert max(seen.layout[("number", 0)] for seen in table.spins) <= table_limit * 100


@pytest.mark.parametrize("amount, chips, combination", [
    (14.0, None, {10: 1, 2: 2}),
    (0.3, None, {0.2: 1, 0.1: 1}),
    (2.8, None, {2: 1, 0.5: 1, 0.2: 1, 0.1: 1}),
    (1280.0, None, {500: 2, 100: 2, 25: 3, 5: 1}),
    (0, None, {}),
    (6, (1, 3, 4), {3: 2}),  # not the largest chip first: 4 + 1 + 1 is one chip more
    (1_000_006, (1, 3, 4), {4: 250_000, 3: 2}),
])
def test_chip_combination_is_the_fewest_chips(amount, chips, combination):
    chips = chips or VirtualTable().chips
    found = best_combination(amount, chips)
    assert found == combination
    assert list(found) == sorted(found, reverse=True)


@pytest.mark.parametrize("amount", [0.05, 0.333, -1])
def test_chip_combination_refuses_what_no_chips_make(amount):
    with pytest.raises(ValueError):
        best_combination(amount, VirtualTable().chips)


@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (725, "0:12:05"),
                                           (3600, "1:00:00"), (90061, "25:01:01")])
def test_format_time(seconds, text):
    assert format_time(seconds) == text


def test_session_report_is_stored_and_mailed(on_table, monkeypatch):
    monkeypatch.setenv("QUORVEX_FROM_ADDR", "casino@example.org")
    table = on_table(seed=3, base_unit=0.5, balance=200)
    record = session(table, "high", 0.5)
    spins, balances = table.curve[-1]

    with open(table.csv_paths[-1], newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["spin", "balance"]
    assert rows[1:] == [[str(x), f"{y:.2f}"] for x, y in zip(spins, balances)]

    with open(os.path.join(table.output_folder, "sessions.csv"), newline="") as f:
        rows = list(csv.reader(f))
    shown = [str(v) for v in record]
    shown[3:7] = [f"{v:.2f}" for v in record[3:7]]  # base unit, balance, goal, final balance
    # then the table's own: variant, loss limit (not given to this table), table limit, seed
    assert rows == [VirtualTable.RECORD_FIELDS + VirtualTable.SESSION_FIELDS,
                    shown + ["high", "", "100.00", "3"]]
    assert rows[1][3:6] == ["0.50", "200.00", "20.00"]
    assert record[1:6] == [table.casino, "Quorvex", 0.5, 200, 20]  # the plug-in's own values

    with open(table.email_paths[-1], "rb") as f:
        mail = email.message_from_binary_file(f)
    assert mail["From"] == "casino@example.org"
    assert mail["To"] == "player@example.com"
    assert mail["Subject"] == f"Quorvex on {table.table}: {record[7]}"
    body = mail.get_payload()
    for line in ("Base unit:        0.50 EUR", "Starting balance: 200.00 EUR",
                 f"Final balance:    {record[6]:.2f} EUR", "Goal:             20.00 EUR",
                 f"Duration:         {record[8]}"):
        assert line in body.splitlines()


def test_live_graph_draws_the_session_into_a_png(on_table, host, tmp_path):
    pytest.importorskip("matplotlib")
    graphs = []
    host.answers.update({
        "LiveGraph": lambda *args: graphs.append(
            png_graph.PngLiveGraph(*args, path=str(tmp_path / "graph.png"), min_interval=0,
                                   opening_bet=20)),
        "update_graph": lambda *args: graphs[-1].update_graph(*args),
        "keep_alive": lambda: graphs[-1].keep_alive(),
        "run": lambda: graphs[-1].run(),
    })
    table = on_table(seed=3, base_unit=1, balance=200)
    session(table, "low", 1, live=True)

    graph = graphs[-1]
    spins, balances = table.curve[-1]
    assert (graph.spins, graph.balances) == (spins, balances)
    # each bet at the spin it was placed on, the opening bet at spin 1
    assert graph.drawn_bets() == {x: table.spins[x - 1].bet / 100
                                  for x in range(1, len(table.spins) + 1)}
    with open(graph.path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    assert graph.draws == host.names().count("keep_alive") + 1  # run draws the outcome


def two_spin_graph(tmp_path, finished, outcome):
    """A session of two spins at 100, goal 10, loss limit 60: a miss of 20, then a half hit of 40."""
    graph = png_graph.PngLiveGraph("Live Stats", "Quorvex", "icon.ico", 100,
                                   path=str(tmp_path / "g.png"), min_interval=0, goal=10,
                                   max_loss=60, variant="High", opening_bet=20,
                                   outcome=lambda: outcome)
    graph.update_graph("Quorvex", [0], [100], 0)
    graph.update_graph("Quorvex", [0, 1], [100, 80], 40)
    if finished:
        graph.update_graph("Quorvex", [0, 1, 2], [100, 80, 96.0], 0)
        graph.run()
    return graph


def drawn(graph):
    """The graph's figure drawn on its canvas: (figure, balance axes, bet axes)."""
    figure = graph.figure()
    figure.canvas.draw()
    return (figure, *figure.axes)


def whole_spin_ticks(axes):
    low, high = axes.get_xlim()
    shown = [tick for tick in axes.get_xticks() if low <= tick <= high]
    return bool(shown) and all(tick == int(tick) for tick in shown)


@pytest.mark.parametrize("finished, outcome, title, bets", [
    (False, None, "Live Stats: Quorvex on High (in play)", {1: 20, 2: 40}),
    (True, "Won", "Live Stats: Quorvex on High (Won)", {1: 20, 2: 40}),
    (True, None, "Live Stats: Quorvex on High (finished)", {1: 20, 2: 40}),
])
def test_graph_picture(tmp_path, finished, outcome, title, bets):
    pytest.importorskip("matplotlib")
    graph = two_spin_graph(tmp_path, finished, outcome)
    assert graph.drawn_bets() == bets
    figure, axes, bars = drawn(graph)
    assert axes.get_title() == title
    levels = sorted(line.get_ydata()[0] for line in axes.get_lines()[1:])
    assert levels == [40, 100, 110]  # loss limit, starting balance, goal
    assert [patch.get_x() + patch.get_width() / 2 for patch in bars.patches] == list(bets)
    assert whole_spin_ticks(axes)
    legend = figure.legends[0].get_window_extent()
    assert not legend.overlaps(axes.get_window_extent()), "the legend covers the data"


def test_graph_without_spins_draws_no_bet(tmp_path):
    # a session whose window is shut from the start places no opening bet
    pytest.importorskip("matplotlib")
    graph = png_graph.PngLiveGraph("Live Stats", "Quorvex", "icon.ico", 100,
                                   path=str(tmp_path / "g.png"), opening_bet=20)
    graph.update_graph("Quorvex", [0], [100], 0)
    assert graph.drawn_bets() == {1: 20}  # about to be placed
    graph.update_graph("Quorvex", [0], [100], 0)
    graph.run()
    assert graph.drawn_bets() == {}
    figure, axes, bars = drawn(graph)
    assert whole_spin_ticks(axes)
    assert not bars.patches and "bet placed on the spin" not in [
        text.get_text() for text in figure.legends[0].get_texts()]


def test_graph_redraws_at_most_once_per_interval(tmp_path):
    pytest.importorskip("matplotlib")
    graph = png_graph.PngLiveGraph("Live Stats", "Quorvex", "icon.ico", 100,
                                   path=str(tmp_path / "g.png"), min_interval=3600)
    graph.update_graph("Quorvex", [0], [100], 0)
    graph.keep_alive()
    graph.update_graph("Quorvex", [0, 1], [100, 80], 40)
    graph.keep_alive()
    assert graph.draws == 1
    graph.run()
    assert graph.draws == 2 and os.path.getsize(graph.path) > 0
    with pytest.raises(ValueError):
        graph.update_graph("Quorvex", [0, 1], [100], 0)


def test_demo_plays_a_session_at_full_speed(tmp_path):
    pytest.importorskip("matplotlib")
    done = subprocess.run([sys.executable, os.path.join(DEVHOST, "demo.py"), "--output",
                           str(tmp_path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    spins = [line for line in lines if line.startswith("spin ")]
    played = next(line for line in lines if line.startswith("played "))
    assert len(spins) == int(played.split()[1]) > 0
    assert [int(line.split()[1]) for line in spins] == list(range(1, len(spins) + 1))
    for prefix in ("live graph: ", "report e-mail: "):
        path = next(line for line in lines if line.startswith(prefix))[len(prefix):]
        assert os.path.isfile(path) and path.startswith(str(tmp_path))
    assert any(line.startswith("session record: date=") for line in lines)
    assert any(line.startswith("the plug-in's estimate of the optimal base unit: ") for line in lines)
    assert any(line.startswith("exact best base unit for this table limit: ") for line in lines)
    assert virtual_table.__file__.startswith(DEVHOST)

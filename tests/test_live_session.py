"""Whole live sessions against the recording stand-ins, checked as call sequences.

Every case scripts a table (what the stand-ins answer) and states the whole
sequence of host calls the session must make: name, arguments as they were
at the moment of the call, keywords. Pauses and clock readings are part of
the sequence ("sleep", "time"), so no test really sleeps. Values are compared
with their kinds: 80 and 80.0 are different answers.
"""

import decimal

import pytest

from live_support import (CASINO, CURRENCY, FROM_DEFAULT, TABLE, TO, TODAY, VERSION, always,
                          assert_calls, c, kinds, play, table)  # noqa: F401 (table: a fixture)


# -- pieces of the expected sequences ---------------------------------------------


def start(initial_balance=100, live=True):
    calls = [c("time"), c("is_light", CASINO, TABLE)]
    if live:
        calls += [c("LiveGraph", "Live Stats", "Quorvex", "assets/Rotavo_logo.ico", initial_balance),
                  c("update_graph", "Quorvex", [0], [initial_balance], 0), c("keep_alive")]
    return calls


def window():
    return [c("max_bets", CASINO, TABLE)]


def gate(variant):
    return [c("can_I_bet", CASINO, TABLE, variant)]


def refresh(spins, balances, bet):
    return [c("update_graph", "Quorvex", spins, balances, bet), c("keep_alive")]


def fresh(variant, stakes, balance, initial_balance=100):
    """A fresh layout with the stand-in's default chip search: one chip worth the stake."""
    clicks = [c("click_on_number", CASINO, TABLE, 0),
              c("click_on_six", CASINO, TABLE, 7 if variant == "low" else 5),
              c("click_on_first_half" if variant == "low" else "click_on_second_half", CASINO, TABLE)]
    calls = []
    for stake, click in zip(stakes, clicks):
        calls += [c("find_best_combination", CASINO, TABLE, CURRENCY, stake, VERSION),
                  c("click_at_base_unit", CASINO, TABLE, CURRENCY, stake, balance, initial_balance,
                    VERSION),
                  click]
    return calls


def repeated(initial_balance=100):
    return [c("click_at_repeat", CASINO, TABLE, initial_balance, VERSION), c("sleep", 0.3),
            c("click_at_double", CASINO, TABLE, initial_balance, VERSION)]


def settle(variant, miss):
    calls = [c("bet_time_closed", CASINO, TABLE, variant), c("can_I_bet", CASINO, TABLE, variant),
             c("result_check", CASINO, TABLE, 1)]
    return calls + ([c("la_partage_tables")] if miss else []) + [c("sleep", 1)]


def unsettled(variant, closed):
    calls = [c("bet_time_closed", CASINO, TABLE, variant)]
    if closed:
        calls += [c("can_I_bet", CASINO, TABLE, variant)]
    return calls + [c("sleep", 1)]


def close(spins, balances, outcome, *, live=True, limit_asked=False, base_unit=1,
          initial_balance=100, goal=10, duration="0:00:00", seconds=0):
    calls = refresh(spins, balances, 0) if live else []
    calls += window() if limit_asked else []
    calls += [c("time"), c("format_time", seconds), c("save_balance", spins),
              c("save_balance", balances),
              c("save_data", [TODAY, CASINO, "Quorvex", base_unit, initial_balance, goal,
                              balances[-1], outcome, duration]),
              c("send_email", CASINO, TABLE, TO, outcome, CURRENCY, base_unit, initial_balance,
                balances[-1], goal, duration, "Quorvex", from_addr=FROM_DEFAULT)]
    return calls + ([c("run")] if live else [])


# The worked example, written out whole: variant "high", base unit 1,
# balance 100 (an integer), goal 10, loss limit 100; numbers 7, 29, 0.
WORKED_EXAMPLE = [
    c("time"),
    c("is_light", CASINO, TABLE),
    c("LiveGraph", "Live Stats", "Quorvex", "assets/Rotavo_logo.ico", 100),
    c("update_graph", "Quorvex", [0], [100], 0),
    c("keep_alive"),
    # first pass: fresh layout of 20, no graph refresh; 7 is a miss
    c("max_bets", CASINO, TABLE),
    c("can_I_bet", CASINO, TABLE, "high"),
    c("find_best_combination", CASINO, TABLE, CURRENCY, 1.0, VERSION),
    c("click_at_base_unit", CASINO, TABLE, CURRENCY, 1.0, 100, 100, VERSION),
    c("click_on_number", CASINO, TABLE, 0),
    c("find_best_combination", CASINO, TABLE, CURRENCY, 5.0, VERSION),
    c("click_at_base_unit", CASINO, TABLE, CURRENCY, 5.0, 100, 100, VERSION),
    c("click_on_six", CASINO, TABLE, 5),
    c("find_best_combination", CASINO, TABLE, CURRENCY, 14.0, VERSION),
    c("click_at_base_unit", CASINO, TABLE, CURRENCY, 14.0, 100, 100, VERSION),
    c("click_on_second_half", CASINO, TABLE),
    c("bet_time_closed", CASINO, TABLE, "high"),
    c("can_I_bet", CASINO, TABLE, "high"),
    c("result_check", CASINO, TABLE, 1),
    c("la_partage_tables"),
    c("sleep", 1),
    # second pass: repeat and double (40); 29 is a half hit, balance 96.0
    c("max_bets", CASINO, TABLE),
    c("can_I_bet", CASINO, TABLE, "high"),
    c("update_graph", "Quorvex", [0, 1], [100, 80], 40),
    c("keep_alive"),
    c("click_at_repeat", CASINO, TABLE, 100, VERSION),
    c("sleep", 0.3),
    c("click_at_double", CASINO, TABLE, 100, VERSION),
    c("bet_time_closed", CASINO, TABLE, "high"),
    c("can_I_bet", CASINO, TABLE, "high"),
    c("result_check", CASINO, TABLE, 1),
    c("sleep", 1),
    # third pass: fresh layout of 20 again; 0 is a zero hit, balance 112.0
    c("max_bets", CASINO, TABLE),
    c("can_I_bet", CASINO, TABLE, "high"),
    c("update_graph", "Quorvex", [0, 1, 2], [100, 80, 96.0], 20),
    c("keep_alive"),
    c("find_best_combination", CASINO, TABLE, CURRENCY, 1.0, VERSION),
    c("click_at_base_unit", CASINO, TABLE, CURRENCY, 1.0, 96.0, 100, VERSION),
    c("click_on_number", CASINO, TABLE, 0),
    c("find_best_combination", CASINO, TABLE, CURRENCY, 5.0, VERSION),
    c("click_at_base_unit", CASINO, TABLE, CURRENCY, 5.0, 96.0, 100, VERSION),
    c("click_on_six", CASINO, TABLE, 5),
    c("find_best_combination", CASINO, TABLE, CURRENCY, 14.0, VERSION),
    c("click_at_base_unit", CASINO, TABLE, CURRENCY, 14.0, 96.0, 100, VERSION),
    c("click_on_second_half", CASINO, TABLE),
    c("bet_time_closed", CASINO, TABLE, "high"),
    c("can_I_bet", CASINO, TABLE, "high"),
    c("result_check", CASINO, TABLE, 1),
    c("sleep", 1),
    # 112.0 is at the goal: the close, "Won" without asking the table limit
    c("update_graph", "Quorvex", [0, 1, 2, 3], [100, 80, 96.0, 112.0], 0),
    c("keep_alive"),
    c("time"),
    c("format_time", 0),
    c("save_balance", [0, 1, 2, 3]),
    c("save_balance", [100, 80, 96.0, 112.0]),
    c("save_data", [TODAY, CASINO, "Quorvex", 1, 100, 10, 112.0, "Won", "0:00:00"]),
    c("send_email", CASINO, TABLE, TO, "Won", CURRENCY, 1, 100, 112.0, 10, "0:00:00", "Quorvex",
      from_addr=FROM_DEFAULT),
    c("run"),
]

D = decimal.Decimal

SESSIONS = [
    pytest.param({}, {"result_check": [7, 29, 0]}, WORKED_EXAMPLE, id="worked-example-high"),
    pytest.param(
        # "low": 30 is a miss, 20 a six-line hit (+6 x 40 / 4), 0 a zero hit.
        {"number": "low"}, {"result_check": [30, 20, 0]},
        start() + window() + gate("low") + fresh("low", (1.0, 5.0, 14.0), 100) + settle("low", True)
        + window() + gate("low") + refresh([0, 1], [100, 80], 40) + repeated() + settle("low", False)
        + window() + gate("low") + refresh([0, 1, 2], [100, 80, 100.0], 20)
        + fresh("low", (1.0, 5.0, 14.0), 100.0) + settle("low", False)
        + close([0, 1, 2, 3], [100, 80, 100.0, 116.0], "Won"),
        id="worked-example-low"),
    pytest.param(
        # Zero stake 1.0 and 2.0 pass a limit of 2; after the second miss the
        # bet of 80 has a zero stake of 4.0 and the loop ends before it.
        {"initial_balance": 1000, "max_loss": 1000, "liveStats": False},
        {"max_bets": always([2]), "result_check": [7, 7]},
        start(live=False) + window() + gate("high") + fresh("high", (1.0, 5.0, 14.0), 1000, 1000)
        + settle("high", True) + window() + gate("high") + repeated(1000) + settle("high", True)
        + window() + close([0, 1, 2], [1000, 980, 940], "Table Limit", live=False, limit_asked=True,
                           initial_balance=1000),
        id="table-limit-after-two-misses"),
    pytest.param(
        # 100 is below 90 + 20: no bet at all, the balance stays at the start.
        {"max_loss": 10}, {"max_bets": always([1.0])},
        start() + close([0], [100], "Tied", limit_asked=True),
        id="tied-without-a-bet"),
    pytest.param(
        {"max_loss": 10}, {"max_bets": always([0.99])},
        start() + close([0], [100], "Table Limit", limit_asked=True),
        id="table-limit-without-a-bet"),
    pytest.param(
        # Two misses: balance 40 with a bet of 80 against a floor of 0.
        {"liveStats": False}, {"result_check": [7, 7]},
        start(live=False) + window() + gate("high") + fresh("high", (1.0, 5.0, 14.0), 100)
        + settle("high", True) + window() + gate("high") + repeated() + settle("high", True)
        + close([0, 1, 2], [100, 80, 40], "Lost", live=False),
        id="lost-at-the-loss-limit"),
    pytest.param(
        # The first spin is not settled (betting has not closed): the next
        # pass places another full fresh bet at the same x value.
        {}, {"bet_time_closed": [False, True, True], "result_check": [0, 0]},
        start() + window() + gate("high") + fresh("high", (1.0, 5.0, 14.0), 100)
        + unsettled("high", closed=False)
        + window() + gate("high") + refresh([0, 0], [100, 80], 20)
        + fresh("high", (1.0, 5.0, 14.0), 80) + settle("high", False)
        + window() + gate("high") + refresh([0, 0, 1], [100, 80, 96.0], 20)
        + fresh("high", (1.0, 5.0, 14.0), 96.0) + settle("high", False)
        + close([0, 0, 1, 2], [100, 80, 96.0, 112.0], "Won"),
        id="unsettled-spin-repeats-the-x-value"),
    pytest.param(
        # No bets in the first pass (and betting closed without reopening):
        # the first bet comes in the second pass and does refresh the graph.
        {}, {"can_I_bet": [False, False, True, True], "result_check": [0]},
        start() + window() + gate("high") + unsettled("high", closed=True)
        + window() + gate("high") + refresh([0], [100], 20)
        + fresh("high", (1.0, 5.0, 14.0), 100) + settle("high", False)
        + close([0, 1], [100, 116.0], "Won"),
        id="first-pass-without-bets-clears-just-start"),
    pytest.param(
        # The graph starts at the unrounded balance; the session's balance
        # is rounded. 0 lifts it to 116.46, at the goal of 110.456.
        {"initial_balance": 100.456, "liveStats": 1}, {"result_check": [0]},
        start(100.456) + window() + gate("high") + fresh("high", (1.0, 5.0, 14.0), 100.46, 100.456)
        + settle("high", False) + close([0, 1], [100.46, 116.46], "Won", initial_balance=100.456),
        id="unrounded-first-point"),
    pytest.param(
        # Decimal amounts run on the host's own arithmetic and stay Decimal.
        {"base_unit": D("0.5"), "initial_balance": D("50"), "goal": D("4"), "max_loss": D("50")},
        {"result_check": [0]},
        start(D("50")) + window() + gate("high")
        + fresh("high", (D("0.50"), D("2.50"), D("7.00")), D("50.00"), D("50"))
        + settle("high", False)
        + close([0, 1], [D("50.00"), D("58.00")], "Won", base_unit=D("0.5"),
                initial_balance=D("50"), goal=D("4")),
        id="decimal-amounts"),
]


@pytest.mark.parametrize("args, script, expected", SESSIONS)
def test_whole_session(table, args, script, expected):
    table.answers.update(script)
    assert play(**args) is None
    assert_calls(table.calls, expected)


def test_light_table_is_muted_once_and_told_twice(table):
    table.answers["is_light"] = [True, True, True, False]
    table.answers["max_bets"] = always([0])  # end at once: only the set-up matters here
    play()
    assert_calls(table.calls[:11], [
        c("time"), c("is_light", CASINO, TABLE), c("mute", CASINO, TABLE), c("speak_message"),
        c("sleep", 7), c("speak_message"), c("is_light", CASINO, TABLE),
        c("is_light", CASINO, TABLE), c("is_light", CASINO, TABLE),
        c("LiveGraph", "Live Stats", "Quorvex", "assets/Rotavo_logo.ico", 100),
        c("update_graph", "Quorvex", [0], [100], 0),
    ])


@pytest.mark.parametrize("live_stats", [False, 0, None, "", []])
def test_falsy_live_stats_never_touch_the_graph(table, live_stats):
    table.answers["result_check"] = [7, 29, 0]
    play(liveStats=live_stats)
    graph_calls = {"LiveGraph", "update_graph", "keep_alive", "run"}
    assert not graph_calls & set(table.names())
    assert [n for n in table.names() if n == "send_email"] == ["send_email"]


class Switch:
    """A liveStats switch that answers each truth test from `truths` in turn
    (an exception class is raised instead) and counts the tests."""

    def __init__(self, truths):
        self.truths, self.tests = list(truths), 0

    def __bool__(self):
        answer = self.truths[self.tests]
        self.tests += 1
        if isinstance(answer, type):
            raise answer("switch broken")
        return answer


GRAPH = {"LiveGraph", "update_graph", "keep_alive", "run"}
OPENED = ["LiveGraph", "update_graph", "keep_alive"]
REFRESHED = ["update_graph", "keep_alive"]


# The worked example (three bets) tests the switch five times: at set-up, at
# the second and third bet (the first follows set-up's own point), and twice
# at the close (the last point, then the graph's run).
@pytest.mark.parametrize("truths, graph_calls, error", [
    pytest.param([True] * 5, OPENED + REFRESHED * 3 + ["run"], None, id="counted"),
    pytest.param([True, False, False, False, False], OPENED, None, id="off-after-set-up"),
    pytest.param([True, True, False, True, True], OPENED + REFRESHED * 2 + ["run"], None,
                 id="off-for-one-bet"),
    pytest.param([True, True, True, True, False], OPENED + REFRESHED * 3, None, id="off-at-the-run"),
    pytest.param([False, True], [], UnboundLocalError, id="on-after-set-up"),
    pytest.param([True, True, ZeroDivisionError], OPENED + REFRESHED, ZeroDivisionError,
                 id="truth-test-fails"),
])
def test_live_stats_is_tested_at_each_use(table, truths, graph_calls, error):
    table.answers["result_check"] = [7, 29, 0]
    switch = Switch(truths)
    if error is None:
        play(liveStats=switch)
    else:
        with pytest.raises(error):
            play(liveStats=switch)
    assert [n for n in table.names() if n in GRAPH] == graph_calls
    assert switch.tests == len(truths)
    assert ("send_email" in table.names()) == (error is None)


@pytest.mark.parametrize("combination, clicks", [
    # chip 5 twice, then chip 1 four times, all on the half of "low"
    ({5: 2, 1: 4}, [("select", 5)] + [("click",)] * 2 + [("select", 1)] + [("click",)] * 4),
    # a count of 0 selects the chip and clicks nothing
    ({5: 0, 2: 1}, [("select", 5), ("select", 2), ("click",)]),
    ({}, []),
])
def test_half_stake_chips_follow_the_combination(table, combination, clicks):
    def search(casino, table_, currency, amount, version):
        return combination if amount == 14.0 else {amount: 1}

    table.answers.update({"find_best_combination": search, "result_check": [0]})
    play(number="Quorvex on Low", liveStats=False)
    calls = table.calls
    first = [n for n, _, _ in calls].index("find_best_combination")
    half = [i for i, (n, a, _) in enumerate(calls) if n == "find_best_combination" and a[3] == 14.0]
    seen = []
    for name, args, _ in calls[half[0] + 1:]:
        if name == "click_at_base_unit":
            assert args == (CASINO, TABLE, CURRENCY, args[3], 100, 100, VERSION)
            seen.append(("select", args[3]))
        elif name == "click_on_first_half":
            seen.append(("click",))
        else:
            break
    assert seen == clicks
    assert calls[first][1][3] == 1.0 and calls[half[0]][1][3] == 14.0


class Items:
    """A mapping look-alike whose items are what the test says."""

    def __init__(self, entries):
        self.entries = entries

    def items(self):
        return self.entries


@pytest.mark.parametrize("combination, error, message", [
    ([(1.0, 1)], AttributeError, "'list' object has no attribute 'items'"),
    (None, AttributeError, "'NoneType' object has no attribute 'items'"),
    (Items([1.0]), TypeError, "cannot unpack non-iterable float object"),
    (Items([(1.0,)]), ValueError, "not enough values to unpack (expected 2, got 1)"),
    (Items([(1.0, 1, 1)]), ValueError, "too many values to unpack (expected 2)"),
    (Items(5), TypeError, "'int' object is not iterable"),
    ({1.0: 1.5}, TypeError, "'float' object cannot be interpreted as an integer"),
    ({1.0: "2"}, TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_bad_chip_combination_fails_as_the_host_fails(table, combination, error, message):
    table.answers["find_best_combination"] = always(combination)
    with pytest.raises(error) as raised:
        play()
    assert str(raised.value) == message
    names = table.names()
    assert names[-1] in {"find_best_combination", "click_at_base_unit"}
    assert "click_on_number" not in names and "save_data" not in names


@pytest.mark.parametrize("variant, answer", [
    ("high", None), ("high", 37), ("high", -1), ("high", "7"), ("high", 30.5), ("high", [0]),
    ("high", 1), ("high", 12), ("low", 25), ("low", 36), ("low", "0")])
def test_uncovered_result_settles_as_a_miss(table, variant, answer):
    table.answers["result_check"] = [answer, 0]
    play(number=variant, liveStats=False)
    names = table.names()
    assert names.count("la_partage_tables") == 1
    second_bet = names.index("can_I_bet", names.index("la_partage_tables"))
    assert names[second_bet + 1:second_bet + 4] == ["click_at_repeat", "sleep", "click_at_double"]
    # 100 - 20, then 80 - 40 and a zero hit on 40: 40 + 72.0
    save_data = [a for n, a, _ in table.calls if n == "save_data"]
    assert kinds(save_data[0][0][6]) == kinds(112.0)


def test_la_partage_table_gets_no_refund_on_a_miss(table):
    table.answers.update({"result_check": [7, 29, 0], "la_partage_tables": [[TABLE]]})
    play()
    assert_calls(table.calls, WORKED_EXAMPLE)


class HostFailure(Exception):
    pass


# Each operation of the worked example (with a light table at first, and
# "low" for the first half) raises once; the session ends there, unchanged.
FAILING = ["is_light", "mute", "speak_message", "LiveGraph", "update_graph", "keep_alive",
           "max_bets", "can_I_bet", "find_best_combination", "click_at_base_unit",
           "click_on_number", "click_on_six", "click_on_second_half", "bet_time_closed",
           "result_check", "la_partage_tables", "click_at_repeat", "click_at_double",
           "format_time", "save_balance", "save_data", "send_email", "run", "time", "sleep"]


@pytest.mark.parametrize("variant", ["high", "low"])
@pytest.mark.parametrize("operation", FAILING)
def test_host_failure_ends_the_session_unchanged(table, operation, variant):
    if operation == "click_on_second_half" and variant == "low":
        operation = "click_on_first_half"
    failure = HostFailure(operation)

    def fail(*args, **kwargs):
        raise failure

    table.answers.update({"is_light": [True, False], "result_check": [7, 29, 0]})
    if operation == "is_light":
        table.answers["is_light"] = [failure]
    else:
        table.answers[operation] = fail
    with pytest.raises(HostFailure) as raised:
        play(number=variant)
    assert raised.value is failure
    assert table.names()[-1] == operation  # nothing placed, stored or sent after it


@pytest.mark.parametrize("limits, error", [([], IndexError), (5, TypeError), ({}, KeyError)])
def test_table_limits_without_an_element_0_end_the_session(table, limits, error):
    table.answers["max_bets"] = always(limits)
    with pytest.raises(error):
        play()
    assert table.names()[-1] == "max_bets"


@pytest.mark.parametrize("number", [None, "Quorvex on Mid", "Zephyrine", "LOW", 5, 0.5])
def test_unknown_variant_ends_at_the_number_groups(table, number):
    with pytest.raises(UnboundLocalError) as raised:
        play(number=number)
    assert str(raised.value) == ("cannot access local variable 'winning_numbers_0' where it is not "
                                 "associated with a value")
    assert table.names() == ["time"]


@pytest.mark.parametrize("number, variant", [
    ("Quorvex on Low", "low"), ("low", "low"), ("Quorvex on High", "high"), ("high", "high")])
def test_variant_from_the_argument(table, number, variant):
    table.answers["result_check"] = [0]
    play(number=number, liveStats=False)
    assert [a[2] for n, a, _ in table.calls if n in ("can_I_bet", "bet_time_closed")] == [variant] * 3


@pytest.mark.parametrize("clock, seconds, duration", [
    ([1000.0, 1725.9], 725, "0:12:05"),
    ([1000.5, 1001.4], 0, "0:00:00"),
    ([10, 3671], 3661, "1:01:01"),
])
def test_duration_is_whole_seconds(table, clock, seconds, duration):
    table.answers.update({"time": clock, "result_check": [0]})
    play(liveStats=False)
    assert c("format_time", seconds) in table.calls
    save_data = [a for n, a, _ in table.calls if n == "save_data"][0][0]
    assert save_data[8] == duration
    assert type(table.calls[table.calls.index(c("format_time", seconds))][1][0]) is int


@pytest.mark.parametrize("environment, sender", [
    (None, FROM_DEFAULT), ("", FROM_DEFAULT), ("casino-reports@example.org", "casino-reports@example.org")])
def test_sender_address_is_read_at_the_close(table, monkeypatch, environment, sender):
    def set_sender(*args):
        # set only now, after set-up: the close must read it afresh
        if environment is not None:
            monkeypatch.setenv("QUORVEX_FROM_ADDR", environment)
        return 0

    table.answers.update({"result_check": [0], "format_time": set_sender})
    play(liveStats=False)
    emails = [kw for n, _, kw in table.calls if n == "send_email"]
    assert emails == [{"from_addr": sender}]


def test_zero_base_unit_is_refused_before_the_table_is_touched(table):
    with pytest.raises(ValueError, match="base_unit"):
        play(base_unit=0)
    assert table.names() == ["time"]


def test_zero_base_unit_with_the_window_closed_still_closes(table):
    play(base_unit=0, goal=0, liveStats=False)
    assert [a for n, a, _ in table.calls if n == "save_data"][0][0][7] == "Won"

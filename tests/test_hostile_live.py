"""Hostile arguments and a misbehaving host against Quorvex_Strategy.

One operation of the host (an operation of Rotavo, the graph's constructor or
one of its methods, the clock or the pause) misbehaves on one of its calls:
it raises, or hands back a value of the wrong kind. The arguments may be
hostile too. Whatever happens, the session ends with None or with an error
of the host's own; an operation's error ends it at once, unchanged (the very
exception object), with no host call after the failing one; and a session
that returns has stored and sent its report exactly once.
"""

import time

import pytest
from hypothesis import currently_in_test_context, event, given
from hypothesis import strategies as st

import Live_Graph
import Quorvex
import Rotavo
import recorder
from hostile import (BadTruth, HostError, Recipe, examples, hostile_objects, numbers,
                     one_hostile_among, outcome, plain, plays, replaced, scalars,
                     std_streams_open, values)

ROTAVO_OPERATIONS = [
    "is_light", "mute", "speak_message", "max_bets", "can_I_bet", "bet_time_closed",
    "find_best_combination", "click_at_base_unit", "click_on_number", "click_on_six",
    "click_on_first_half", "click_on_second_half", "click_at_repeat", "click_at_double",
    "result_check", "la_partage_tables", "format_time", "save_balance", "save_data",
    "send_email",
]
GRAPH_METHODS = ["update_graph", "keep_alive", "run"]
OPERATIONS = ROTAVO_OPERATIONS + GRAPH_METHODS + ["LiveGraph", "time", "sleep"]

# Passes of the session loop (one pause each) before a play that the
# hostile values keep going is ended from outside.
PASSES = 60


class PassBudget(Exception):
    pass


class Fault:
    """One misbehaviour: on call number `on_call` of `operation`, raise a
    fresh HostError or answer what `wrong` builds (after the real operation
    ran and was recorded)."""

    def __init__(self, operation, on_call, wrong):
        self.operation, self.on_call, self.wrong = operation, on_call, wrong
        self.calls = 0
        self.raised = None

    def wrap(self, real):
        def operation(*args, **kwargs):
            answer = real(*args, **kwargs)
            self.calls += 1
            if self.calls != self.on_call:
                return answer
            if self.wrong is None:
                self.raised = HostError(f"{self.operation} failed")
                raise self.raised
            return self.wrong()
        return operation

    def __repr__(self):
        return f"Fault({self.operation!r}, call {self.on_call}, " \
               f"{'raises' if self.wrong is None else self.wrong!r})"


faults = st.builds(
    Fault,
    st.sampled_from(OPERATIONS),
    st.integers(1, 4),
    st.one_of(st.none(), scalars(), hostile_objects(),
              st.just(Recipe(BadTruth, "BadTruth()")),
              st.just(Recipe(lambda: [], "[]")), st.just(Recipe(lambda: {}, "{}"))),
)

winning_numbers = st.lists(st.one_of(st.integers(0, 36).map(plain), st.integers(0, 36).map(plain),
                                     scalars(), hostile_objects()), min_size=1, max_size=6)

passthrough = st.one_of(st.sampled_from(["casino", "table", "EUR", "v1"]).map(plain), values())


@pytest.fixture(autouse=True)
def settings_file(tmp_path, monkeypatch):
    """APPDATA in a folder of the test's own; `number` 0 finds settings there."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    monkeypatch.delenv("QUORVEX_FROM_ADDR", raising=False)
    path = tmp_path / "Brisquel_Roulette" / "form_data.txt"
    path.parent.mkdir()
    yield path
    assert std_streams_open()


def play(fault, args, results, settings_file, answers=()):
    """One session under the fault; its outcome and the recorded call names."""
    recorder.reset()
    recorder.answers.update(answers)
    settings_file.write_text('{"option_menu_quorvex": "Quorvex on Low"}')
    drawn = [r() for r in results]
    spins = iter(range(10 ** 9))
    recorder.answers["result_check"] = lambda *a: drawn[next(spins) % len(drawn)]
    passes = 0

    def pause(seconds):
        nonlocal passes
        passes += 1
        if passes > PASSES:
            raise PassBudget()

    class Graph(Live_Graph.LiveGraph):
        pass

    def graph(*a):
        return Graph(*a)

    targets = {name: (Rotavo, name) for name in ROTAVO_OPERATIONS}
    targets.update({name: (Graph, name) for name in GRAPH_METHODS})
    targets["LiveGraph"] = (Live_Graph, "LiveGraph")
    targets["time"] = (time, "time")
    targets["sleep"] = (time, "sleep")
    owner, name = targets[fault.operation]
    with replaced(time, "sleep", pause), replaced(Live_Graph, "LiveGraph", graph):
        with replaced(owner, name, fault.wrap(getattr(owner, name))):
            result = outcome(Quorvex.Quorvex_Strategy, *[r() for r in args])
    return result, recorder.names()


def check_session(fault, result, names):
    if currently_in_test_context():  # the statistics of ./run fuzz
        event(f"ended: {result[1] if result[0] == 'error' else 'returned'}; "
              f"fault {'struck' if fault.calls >= fault.on_call else 'not reached'}")
    assert result[:2] != ("error", "SystemError"), result
    if fault.raised is not None:
        # The operation's own error, unchanged, and nothing after it.
        assert result == ("error", "HostError", str(fault.raised))
        last = {"time": None, "sleep": None}.get(fault.operation, fault.operation)
        if last is not None:
            assert names[-1] == last
    if result == ("ok", None):
        assert names.count("save_data") == 1 and names.count("send_email") == 1
        assert names.count("save_balance") == 2
        assert names[-1] in ("send_email", "run")


session_arguments = st.tuples(
    passthrough, passthrough, passthrough,
    numbers(), numbers(), numbers(), numbers(),
    st.one_of(*[st.just(plain(key)) for key in ("low", "high", "Quorvex on Low", "Quorvex on High",
                                                 "low", "high", 0)],
              st.sampled_from([0.0, False, None, "Quorvex", "LOW"]).map(plain), values()),
    passthrough, passthrough,
    st.one_of(st.booleans().map(plain), values()),
)


@examples(200)
@given(fault=faults, args=session_arguments, results=winning_numbers)
def test_session_with_hostile_arguments_and_a_failing_host(settings_file, fault, args, results):
    check_session(fault, *play(fault, args, results, settings_file))


def plain_session(amounts, variant="low"):
    base_unit, initial_balance, goal, max_loss = amounts
    return (plain("casino"), plain("table"), plain("EUR"), base_unit, initial_balance, goal,
            max_loss, plain(variant), plain("user@host"), plain("v1"), plain(True))


@examples(200)
@given(fault=faults, amounts=st.one_of(plays(), one_hostile_among(plays())),
       results=winning_numbers, variant=st.sampled_from(["low", "high"]),
       light=st.integers(0, 2))
def test_session_that_runs_a_while_before_the_host_fails(settings_file, fault, amounts, results,
                                                         variant, light):
    """Plain arguments (or one hostile amount among them): the session gets
    into its betting rounds and settlements before the fault strikes."""
    answers = {"is_light": [True] * light + [False]}
    check_session(fault, *play(fault, plain_session(amounts, variant), results, settings_file,
                               answers))


@pytest.mark.parametrize("operation", OPERATIONS)
def test_each_operation_that_raises_ends_the_session_with_its_error(settings_file, operation):
    fault = Fault(operation, 1, None)
    # A light table at first; 7 is a hit of "low" and a miss of "high".
    variant = "low" if operation == "click_on_first_half" else "high"
    args = plain_session((plain(1), plain(100), plain(10), plain(100)), variant)
    result, names = play(fault, args, [plain(7), plain(30)], settings_file,
                         answers={"is_light": [True, False]})
    assert fault.raised is not None, f"{operation} was never called"
    check_session(fault, result, names)


@pytest.mark.parametrize("start, end", [
    (1000.0, 1000.0 + 1e30),          # a clock far off: the seconds outgrow 64 bits
    (0, 2 ** 70),
    (-1e300, 1e300),
    (100.0, float("nan")),            # the host's own ValueError
    (100.0, float("inf")),            # the host's own OverflowError
    (100.0, None),                    # the host's own TypeError
])
def test_session_duration_from_a_host_clock_of_any_reading(settings_file, start, end):
    """The duration handed to format_time is int(end - start), as the host
    computes it, whatever the clock reads."""
    readings = iter([start, end])
    recorder.reset()
    with replaced(time, "time", lambda: next(readings)), replaced(time, "sleep", lambda s: None):
        native = outcome(Quorvex.Quorvex_Strategy, "casino", "table", "EUR", 1, 100, 10, 100,
                         "low", "user@host", "v1", False)
    expected = outcome(lambda: int(end - start))
    if expected[0] == "ok":
        assert native == ("ok", None)
        assert [args for name, args, _ in recorder.calls if name == "format_time"] == [
            (expected[1],)]
    else:
        assert native == expected
        assert "format_time" not in recorder.names()

"""Ctrl+C ends every loop that can run long with KeyboardInterrupt, and
leaves no partial state behind.

Each call here never ends on its own. The interrupt is a real signal whose
handler is the interpreter's own Ctrl+C handler, so the module sees it
exactly as it would see Ctrl+C, at its next check for pending signals. It
is pressed once, after the process has spent a fifth of a second of its own
processor time (ctrl_c.py): the call is under way by then, whatever the
machine's speed. A loop that never looks at its signals runs on until the outer
deadline fails the test. The session's waits on host operations that run
no Python code at all are held in fresh processes by test_live_interrupt.py.
"""

import gc
import itertools
import random
import signal
import time

import pytest

import ctrl_c
import Quorvex
from hostile import on_stream_of, replaced
from old_files import write_old
from turn_support import deadline

# Processor seconds of the process before the press.
PRESS_AFTER = 0.2


def assert_interrupted(call):
    """`call` runs until Ctrl+C, and ends with KeyboardInterrupt at that
    one press. The interpreter drops a KeyboardInterrupt that strikes
    inside a finaliser or a gc callback (hypothesis installs one), so the
    collector is held off while the call runs."""
    state = {"armed": True, "presses": 0, "returned": False}

    def press(signum, frame):
        if state["armed"]:
            state["presses"] += 1
            signal.default_int_handler(signal.SIGINT, frame)

    old = signal.signal(signal.SIGINT, press)
    callbacks = gc.callbacks[:]
    gc.callbacks.clear()
    gc.disable()
    try:
        with deadline():
            try:
                with ctrl_c.after_processor_time(PRESS_AFTER):
                    try:
                        call()
                        state["returned"] = True
                    finally:
                        state["armed"] = False
            except KeyboardInterrupt:
                pass
    finally:
        signal.signal(signal.SIGINT, old)
        gc.enable()
        gc.callbacks[:] = callbacks
    assert not state["returned"], "the call ended without KeyboardInterrupt"
    assert state["presses"] == 1


def assert_whole_draws_written_back(seed, state):
    """`state` is the seeded generator's after a whole number n > 0 of draws
    of randint(0, 36), none left half-way (a word rejected and not yet
    followed by the accepted one). Where n is small enough, the host's own
    randint makes the n draws again and must end in the same state."""
    import _quorvex_probe
    seeded = random.Random(seed).getstate()
    assert state[2] is None  # no cached gaussian
    draws = _quorvex_probe.spins_between(seeded, state, 10 ** 10)
    assert draws is not None and draws > 0, "not the seeded stream after whole draws"
    if draws <= 300_000:
        again = random.Random(seed)
        for _ in range(draws):
            again.randint(0, 36)
        assert again.getstate() == state


ENDLESS_PLAYS = {
    # The loss limit never closes the window and the goal is out of reach.
    # The last field: whether the draws are the module's own (whole draws
    # only); on integers past the doubles' range they are the host's randint.
    "ints": (1, 100, 10 ** 12, float("inf"), True),
    "floats": (0.5, 100.0, 1e15, float("inf"), True),
    "big ints": (2 ** 70, 2 ** 80, 2 ** 200, float("inf"), False),
}


@pytest.mark.parametrize("case", sorted(ENDLESS_PLAYS))
def test_a_simulation_that_never_ends_is_interrupted(case):
    *amounts, native_draws = ENDLESS_PLAYS[case]
    random.seed(11)
    assert_interrupted(lambda: Quorvex.Quorvex_Simulator(*amounts))
    if native_draws:  # every draw made was written back, none half-way
        assert_whole_draws_written_back(11, random.getstate())
    else:  # the host's randint may be stopped between the words of one draw
        assert on_stream_of(11, random.getstate())


def test_a_simulation_that_never_ends_on_host_numbers_is_interrupted():
    from decimal import Decimal
    random.seed(5)
    assert_interrupted(lambda: Quorvex.Quorvex_Simulator(
        Decimal(1), Decimal(100), Decimal(10) ** 12, Decimal("Infinity")))
    # The draws are the host's own, and its randint may be stopped between
    # the words of one draw: the state is on the seeded stream.
    assert on_stream_of(5, random.getstate())


def test_a_long_estimate_is_interrupted():
    # Each play is finite but long; 10000 of them take far longer than the
    # processor time before the press.
    random.seed(3)
    assert_interrupted(lambda: Quorvex.Quorvex_Percentage(0.01, 100000, 50000, 100000, True))
    assert_whole_draws_written_back(3, random.getstate())


def test_an_estimate_over_a_host_simulator_is_interrupted():
    def slow_simulator(*args):
        # 10000 runs of this take some fifty times the processor time
        # before the press, on any machine.
        sum(range(10**5))
        return "no"

    with replaced(Quorvex, "Quorvex_Simulator", slow_simulator):
        assert_interrupted(lambda: Quorvex.Quorvex_Percentage(1, 100, 10, 100, True))


def test_an_endless_list_of_candidates_is_interrupted(host, capsys):
    host.answers["get_base_units"] = lambda *a: itertools.count(10 ** 6)  # all above the goal
    assert_interrupted(lambda: Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100))


# ------------------------------------------------------------ live sessions

def session(**changes):
    args = dict(casino="casino", table="table", currency="EUR", base_unit=1,
                initial_balance=100, goal=10, max_loss=100, number="low", to_addr="user@host",
                version=1, liveStats=False)
    args.update(changes)

    def call():
        try:
            Quorvex.Quorvex_Strategy(**args)
        except NotImplementedError:
            pytest.skip("the live session is not built")
    return call


@pytest.fixture
def no_sleep():
    """time.sleep as a host whose clock runs fast: the waits cost nothing."""
    with replaced(time, "sleep", lambda seconds: None):
        yield


def test_a_table_that_never_opens_is_interrupted(host, no_sleep):
    host.answers["can_I_bet"] = False
    host.answers["bet_time_closed"] = False
    assert_interrupted(session())
    assert "save_data" not in host.names() and "send_email" not in host.names()


def test_the_settings_wait_is_interrupted(host, no_sleep, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    settings = tmp_path / "Brisquel_Roulette" / "form_data.txt"
    settings.parent.mkdir()
    settings.write_bytes(b"")
    # No settings are waiting: the session reads the file again and again
    # for the front end to write it, which never happens.
    assert_interrupted(session(number=0))
    assert settings.read_bytes() == b""
    assert host.names() == []


# Host operations below are the interpreter's own built-in functions, so no
# Python code runs in the loop: only the module's own check can see Ctrl+C.

def test_a_chip_combination_that_never_runs_out_is_interrupted(host, no_sleep):
    class Combination:
        def items(self):
            return itertools.repeat((1.0, 0))  # endless entries, none with a click

    import Rotavo
    host.answers["find_best_combination"] = lambda *a: Combination()
    with replaced(Rotavo, "click_at_base_unit", "".format):
        assert_interrupted(session())


def test_start_markers_that_never_run_out_are_interrupted(tmp_path_factory, tmp_path):
    from hostile import installer_module
    installer = installer_module(tmp_path_factory.mktemp("empty_bundle"))
    page = tmp_path / "front.js"
    write_old(page, "a {\n}\n")
    assert_interrupted(lambda: installer.delete_blocks_from_js_file(str(page),
                                                                     itertools.repeat("zzz")))
    assert page.read_text() == "a {\n}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["front.js"]

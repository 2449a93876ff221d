"""Ctrl+C and signal handlers during native runs.

An interrupted call ends with KeyboardInterrupt and leaves the generator
exactly after the draws it made (test_turns.py presses Ctrl+C from another
thread on every native route and checks that). A signal handler that uses
the generator mid-call sees the state as it is, and its changes are kept.
Each handler here is marked pending by the call's own waiting line and runs
at the first checkpoint of the native work after it.
"""

import random
import signal

import pytest

import Quorvex
import _quorvex_probe as probe
import oracle
from turn_support import module  # noqa: F401 (the fixture)
from turn_support import SIGNAL, TurnTaker, _Pending, deadline, handler_at_first_check

LONG_PERCENTAGE = (1, 10**6, 10**5, 10**6)   # about a million spins a play
ESTIMATE = (1, 1000, 50, 500)                # some 280000 spins in all


def test_an_interrupted_call_leaves_the_module_usable():
    random.seed(5)
    with deadline(), TurnTaker() as taker:
        with pytest.raises(KeyboardInterrupt):
            Quorvex.Quorvex_Percentage(*LONG_PERCENTAGE, True)
    assert taker.presses == 1
    random.seed(1)
    first = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    random.seed(1)
    assert Quorvex.Quorvex_Percentage(1, 100, 10, 100, True) == first


def test_a_signal_handler_that_reseeds_is_seen(module):
    # The handler runs at a checkpoint of the native loop; the draws after it
    # continue from its seed, not from the native copy of the old state.
    random.seed(5)
    seeded = random.getstate()
    seen = []

    def handler(signum, frame):
        seen.append(random.getstate() != seeded)  # the call had drawn already
        random.seed(42)

    with deadline(), handler_at_first_check(handler) as lines:
        module.Quorvex_Percentage(*ESTIMATE, False)
    assert len(lines) == 1
    assert seen == [True], "the handler did not run inside the native work"
    after = random.getstate()
    random.seed(42)
    draws = probe.spins_between(random.getstate(), after, 10**9)
    assert draws is not None and draws > 0


def test_a_handler_that_patches_randint_sends_the_rest_to_the_host(monkeypatch):
    # The play under way when the handler wraps random.randint carries on
    # through the wrapper; a transparent wrapper leaves every result as it was.
    calls = []
    original = random.randint

    def counting(a, b):
        calls.append(None)
        return original(a, b)

    def handler(signum, frame):
        random.randint = counting

    monkeypatch.setattr(random, "randint", original)  # restored after the test
    random.seed(9)
    with deadline(), handler_at_first_check(handler):
        patched = Quorvex.Quorvex_Percentage(*ESTIMATE, False), random.getstate()
    random.randint = original
    random.seed(9)
    draws = probe.spins_between(random.getstate(), patched[1], 10**9)
    # Some draws were native, the rest went through the wrapper.
    assert 0 < len(calls) < draws, "the handler did not run inside the native work"
    assert patched == (Quorvex.Quorvex_Percentage(*ESTIMATE, True), random.getstate())


LONG_PLAY = (1, 10**5, 10**4, 10**5)  # some ten thousand spins: checkpoints inside the play


def replayed(args, seed, switch_after, state):
    """oracle.simulator(*args) from `seed`, the generator set to `state` after
    its first `switch_after` draws: a play that a handler reseeded mid-way."""
    original = random.randint
    drawn = [0]

    def switching(a, b):
        if drawn[0] == switch_after:
            random.setstate(state)
        drawn[0] += 1
        return original(a, b)

    random.seed(seed)
    random.randint = switching
    try:
        return oracle.simulator(*args), random.getstate()
    finally:
        random.randint = original


@pytest.mark.parametrize("inner", [LONG_PLAY, (1.0,) + LONG_PLAY[1:], (1, 100, 10, 100)],
                         ids=["same amounts", "same values as floats", "other amounts"])
def test_a_single_play_started_by_a_handler_leaves_the_play_under_way_as_it_was(inner):
    # Single calls keep their prepared levels for the next call with the same
    # amounts; a call made by a handler mid-play must not disturb the play's.
    seed = 11
    Quorvex.Quorvex_Simulator(*LONG_PLAY)  # the levels kept for these amounts
    random.seed(seed)
    start = random.getstate()
    seen = []

    def handler(signum, frame):
        seen.append(random.getstate())
        random.seed(42)
        seen.append(Quorvex.Quorvex_Simulator(*inner))
        seen.append(random.getstate())

    old = signal.signal(SIGNAL, handler)
    try:
        with deadline():
            random.setstate(start)
            outer = Quorvex.Quorvex_Simulator(*(_Pending() + SIGNAL, LONG_PLAY)[1]), random.getstate()
    finally:
        signal.signal(SIGNAL, old)
    assert len(seen) == 3, "the handler did not run inside the play"
    at_handler, inner_answer, after_inner = seen
    random.seed(42)
    assert (inner_answer, after_inner) == (oracle.simulator(*inner), random.getstate())
    random.setstate(start)
    switch_after = probe.spins_between(start, at_handler, 10**9)
    assert switch_after is not None and switch_after > 0
    assert outer == replayed(LONG_PLAY, seed, switch_after, after_inner)

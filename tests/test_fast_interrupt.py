"""Ctrl+C and signal handlers during native runs.

An interrupted call ends with KeyboardInterrupt and leaves the generator
exactly after the draws it made: a whole number of randint(0, 36) draws
from where it started. A signal handler that uses the generator mid-call
sees the state as it is, and its changes are kept.
"""

import _thread
import random
import signal
import threading
import time

import pytest

import Quorvex
import _quorvex_probe as probe

LONG_PERCENTAGE = (1, 10**6, 10**5, 10**6)   # seconds of native spins
ENDLESS = (1, 1e20, 1e6, 1e20)               # the bet vanishes in the balance's rounding


@pytest.fixture(params=["direct", "tuple"])
def module(request):
    """Quorvex itself, and the probe's copy of the same code on tuple access."""
    if request.param == "direct":
        yield Quorvex
    else:
        assert probe.set_access("tuple")
        yield probe
        probe.set_access("direct")


def interrupted(call, delay=0.05):
    timer = threading.Timer(delay, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
    return time.perf_counter() - start


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.Quorvex_Percentage(*LONG_PERCENTAGE, True),
        lambda m: m.Quorvex_Simulator(*ENDLESS),
    ],
    ids=["percentage", "endless simulator"],
)
def test_interrupt_leaves_the_state_after_the_draws_made(module, call):
    random.seed(5)
    before = random.getstate()
    elapsed = interrupted(lambda: call(module))
    assert elapsed < 1.0
    after = random.getstate()
    assert after != before
    assert probe.spins_between(before, after, 10**9) is not None


def test_an_interrupted_call_leaves_the_module_usable():
    interrupted(lambda: Quorvex.Quorvex_Percentage(*LONG_PERCENTAGE, True))
    random.seed(1)
    first = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    random.seed(1)
    assert Quorvex.Quorvex_Percentage(1, 100, 10, 100, True) == first


@pytest.mark.skipif(not hasattr(signal, "SIGUSR1"), reason="needs SIGUSR1")
def test_a_signal_handler_that_reseeds_is_seen(module):
    # The handler runs at a checkpoint of the native loop; the draws after it
    # continue from its seed, not from the native copy of the old state.
    seen = []

    def handler(signum, frame):
        random.seed(42)
        seen.append(True)
        _thread.interrupt_main()  # end the long call soon after

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        random.seed(5)
        timer = threading.Timer(0.05, signal.raise_signal, (signal.SIGUSR1,))
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            module.Quorvex_Percentage(*LONG_PERCENTAGE, True)
        timer.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert seen
    after = random.getstate()
    random.seed(42)
    assert probe.spins_between(random.getstate(), after, 10**9) is not None


@pytest.mark.skipif(not hasattr(signal, "SIGUSR1"), reason="needs SIGUSR1")
def test_a_handler_that_patches_randint_sends_the_rest_to_the_host(monkeypatch):
    # The play under way when the handler wraps random.randint carries on
    # through the wrapper; a transparent wrapper leaves every result as it was.
    args = (1, 1000, 1000, 1000, True)  # about 0.1 s of native spins
    calls = []
    original = random.randint

    def counting(a, b):
        calls.append(None)
        return original(a, b)

    def handler(signum, frame):
        random.randint = counting

    previous = signal.signal(signal.SIGUSR1, handler)
    monkeypatch.setattr(random, "randint", original)  # restored after the test
    try:
        random.seed(9)
        timer = threading.Timer(0.02, signal.raise_signal, (signal.SIGUSR1,))
        timer.start()
        patched = Quorvex.Quorvex_Percentage(*args), random.getstate()
        timer.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    random.randint = original
    assert calls, "the handler ran after the call had ended"
    random.seed(9)
    assert patched == (Quorvex.Quorvex_Percentage(*args), random.getstate())

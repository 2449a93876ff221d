"""Driving a long native call from the outside without timing the machine.

`deadline` is the outer time-out of a call that only a signal or another
thread can end: generous (seconds), and it fails the test instead of hanging
the run. `TurnTaker` is a host thread that acts only when it gets the
interpreter lock: at each of its turns it looks at the shared generator, and
a state that moved since its last look means the call made draws between two
turns. `handler_at_first_check` has a signal handler run at the call's first
look at its signals in native work, marked pending by a host operation the
call makes. Everything armed here is cancelled and joined, or put back,
before the block ends. The fixture `module` gives each test both routes to
the generator's state: Quorvex itself (direct) and the probe on tuple access.
"""

import _thread
import builtins
import contextlib
import faulthandler
import os
import random
import signal
import tempfile
import threading
import time

import pytest

import Quorvex
import _quorvex_probe as probe

@pytest.fixture(params=["direct", "tuple"])
def module(request):
    """Quorvex itself, and the probe's copy of the same code on tuple access."""
    if request.param == "direct":
        yield Quorvex
        return
    assert probe.set_access("tuple")
    try:
        yield probe
    finally:
        probe.set_access("direct")


# Seconds a call driven from outside may run before the test fails.
GENEROUS = 60.0
WATCHDOG_LOG = os.path.join(tempfile.gettempdir(), f"quorvex-deadline-watchdog-{os.getpid()}.txt")


class TimedOut(BaseException):
    """Raised into a call that outlived its deadline (not an Exception, so
    that no `except Exception` of the code under test keeps it)."""


@contextlib.contextmanager
def deadline(seconds=GENEROUS):
    """Fails the block with TimedOut once it has run `seconds`.

    Where the platform has interval timers a real SIGALRM raises TimedOut,
    again every second should the interpreter drop one (it drops an
    exception raised inside a gc callback or a finaliser). Everywhere, a
    watchdog that needs no interpreter lock ends the whole process later,
    writing the tracebacks to WATCHDOG_LOG: a call that never looks at its
    signals cannot be stopped from inside the process."""
    armed = [True]

    def expire(signum, frame):
        if armed[0]:
            raise TimedOut(f"still running after {seconds} s")

    timer = hasattr(signal, "setitimer")
    old = signal.signal(signal.SIGALRM, expire) if timer else None
    with open(WATCHDOG_LOG, "w") as log:
        faulthandler.dump_traceback_later(seconds + 30, exit=True, file=log)
        if timer:
            signal.setitimer(signal.ITIMER_REAL, seconds, 1.0)
        try:
            yield
        finally:
            armed[0] = False
            if timer:
                signal.setitimer(signal.ITIMER_REAL, 0)
                signal.signal(signal.SIGALRM, old)
            faulthandler.cancel_dump_traceback_later()


class TurnTaker:
    """A thread that counts its turns during the main thread's call, and
    presses Ctrl+C (_thread.interrupt_main()) at the turn that sees the
    call's progress moved for the `presses_after`-th time. The progress is
    the shared generator's state unless `progress` says otherwise (a
    function that only the call's work changes).

    `act(turn)`, when given, runs at each turn that saw the state move
    (turn 1, 2, ...), before any press. After a press, a turn that still
    sees the state move means the call went on drawing after the press:
    that press was lost, `lost` counts it and the thread presses again,
    unless `press_again` is false: a progress that moves at every turn of
    the call (not with its work) would then press again after the call
    ended, and that press would land outside the call.
    Use as a context manager around the call, entered once the generator
    stands where the call starts; the thread is stopped and joined when the
    block ends."""

    def __init__(self, presses_after=3, act=None, progress=None, press_again=True):
        self.presses_after = presses_after
        self.press_again = press_again
        self.act = act
        self.progress = progress or random._inst.getstate
        self.turns = 0        # turns that saw the state move
        self.presses = 0
        self.lost = 0
        self.errors = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="turn taker", daemon=True)

    def _run(self):
        try:
            seen = self.progress()
            while not self._stop.is_set():
                state = self.progress()  # needs the lock: only at a turn
                if state != seen:
                    seen = state
                    self._moved()
                time.sleep(0.0005)
        except BaseException as e:  # noqa: BLE001: reported by the test
            self.errors.append(e)

    def _moved(self):
        self.turns += 1
        if self.act is not None:
            self.act(self.turns)
        if self.presses:
            self.lost += 1
        if self.turns >= self.presses_after and (self.press_again or not self.presses):
            self.presses += 1
            _thread.interrupt_main()

    def __enter__(self):
        # A process started in the background by a shell without job control
        # ignores SIGINT, and interrupt_main() then presses nothing: the
        # interpreter's own Ctrl+C handler is put in place for the block.
        self._sigint = signal.signal(signal.SIGINT, signal.default_int_handler)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(GENEROUS)
        signal.signal(signal.SIGINT, self._sigint)
        assert not self._thread.is_alive(), "the turn taker did not stop"
        return False


class _Pending:
    # `_Pending() + signum` marks the signal pending without a call: the
    # interpreter looks at its pending signals after a call, not after an
    # addition or a return, so the mark waits for the next look, which is
    # the module's own in its native work.
    __add__ = _thread.interrupt_main


# A signal every platform lets the host handle; it is only ever marked
# pending here (interrupt_main(signum)), never sent.
SIGNAL = signal.SIGTERM


@contextlib.contextmanager
def handler_at_first_check(handler):
    """Runs `handler` at the first look at pending signals that the call
    makes after its waiting line (the host's print): for Quorvex_Percentage
    and Quorvex_Optimal_Base_Unit, a checkpoint of the native work. The
    block gets the list of the lines printed."""
    lines = []
    printed = builtins.print

    def waiting_line(*args, **kwargs):
        lines.append(args)
        if len(lines) == 1:
            return _Pending() + SIGNAL

    old = signal.signal(SIGNAL, handler)
    builtins.print = waiting_line
    try:
        yield lines
    finally:
        builtins.print = printed
        signal.signal(SIGNAL, old)

"""The chain's native build looks at the host's signals as it goes, so
Ctrl+C ends a large build at once: a handler runs at the build's own
checkpoints, and one that raises stops the build where it stands.

The handler is marked pending by an addition (turn_support._Pending) in the
arguments of the native call, which the interpreter follows with no look at
its signals before the call, so every run during the call is at a look the
build itself makes, never at a time the machine decides."""

import contextlib
import signal
import traceback

import pytest

from quorvex_odds import BAND_LIMIT, STATE_LIMIT, _chain
from turn_support import SIGNAL, _Pending, deadline

# 88,782 playing states: the build looks at its signals every 4096 of them.
AMOUNTS = (0.1, 5000, 500, 2500)
TABLE_LIMIT = 5
STATES = 88782
STATES_BETWEEN_LOOKS = 4096


class Handler:
    """Counts its runs and marks itself pending again after each, until it
    raises KeyboardInterrupt at run `raise_at`, or is disarmed."""

    def __init__(self, raise_at=None):
        self.raise_at = raise_at
        self.runs = 0
        self.armed = True

    def __call__(self, signum, frame):
        self.runs += 1
        if self.runs == self.raise_at:
            raise KeyboardInterrupt
        if self.armed:
            return _Pending() + SIGNAL


@contextlib.contextmanager
def installed(handler):
    """The handler for SIGNAL during the block, under the outer time-out."""
    old = signal.signal(SIGNAL, handler)
    try:
        with deadline():
            yield handler
    finally:
        handler.armed = False
        signal.signal(SIGNAL, old)


def test_the_handler_runs_at_every_look_of_the_build():
    with installed(Handler()) as handler:
        raw = _chain.build_chain(*AMOUNTS, (_Pending() + SIGNAL, TABLE_LIMIT)[1], STATE_LIMIT)
        handler.armed = False
    assert len(raw["balance"]) // 8 == STATES
    # a run at each look; without looks in the build it would run once or twice, after it
    assert handler.runs >= STATES // STATES_BETWEEN_LOOKS


def test_a_raising_handler_ends_the_build_where_it_stands():
    stopped = None
    try:
        with installed(Handler(raise_at=3)) as handler:
            try:
                _chain.build_system(*AMOUNTS, (_Pending() + SIGNAL, TABLE_LIMIT)[1], STATE_LIMIT, BAND_LIMIT)
            except KeyboardInterrupt as e:
                stopped = e
    except KeyboardInterrupt:
        pytest.fail("the handler raised after the build returned, not during it")
    assert stopped is not None, "the build was not stopped"
    assert handler.runs == 3
    # the handler was run by the native call, not by a later line
    caller, innermost = traceback.extract_tb(stopped.__traceback__)[-2:]
    assert innermost.name == "__call__" and "build_system" in caller.line

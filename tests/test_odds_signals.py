"""Ctrl+C and the host's signal handlers during quorvex_odds's native work.

Every stage (build, reduce, fill, factor, solve, free) runs without the
interpreter lock and takes it back at its checkpoints (one at each stage's
start, then by the clock) to run the pending handlers. Each test is
driven by the work itself, never by a timer: a handler marked pending by an
addition in the call's arguments runs at the call's first look
(turn_support._Pending), or the test probe makes every poll of one stage a
checkpoint and acts at a chosen checkpoint of that stage."""

import _thread
import contextlib
import signal
import traceback

import pytest

import _quorvex_odds_probe as probe
from quorvex_odds import SOLVE_MEMORY_LIMIT, STATE_LIMIT, _chain
from turn_support import SIGNAL, _Pending, deadline

# 88,782 playing states, 12,747 roots.
AMOUNTS = (0.1, 5000, 500, 2500)
TABLE_LIMIT = 5
# 822 playing states, 247 roots: every stage polls more than once.
SMALL = (1, 1000, 50, 500)
STAGES = ["build", "reduce", "fill", "factor", "solve", "free"]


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
def installed(handler, signum=SIGNAL):
    """`handler` for `signum` during the block, under the outer time-out."""
    old = signal.signal(signum, handler)
    try:
        with deadline():
            yield handler
    finally:
        if isinstance(handler, Handler):
            handler.armed = False
        signal.signal(signum, old)


def solve(amounts, table_limit):
    return _chain.solve(*amounts, table_limit, STATE_LIMIT, SOLVE_MEMORY_LIMIT)


def test_a_handler_that_returns_runs_throughout_and_changes_nothing():
    quiet = solve(AMOUNTS, TABLE_LIMIT)
    with installed(Handler()) as handler:
        watched = _chain.solve(*AMOUNTS, (_Pending() + SIGNAL, TABLE_LIMIT)[1], STATE_LIMIT, SOLVE_MEMORY_LIMIT)
        handler.armed = False
    assert (watched.won, watched.lost, watched.table_limit, watched.expected_spins, watched.states) == (
        quiet.won, quiet.lost, quiet.table_limit, quiet.expected_spins, quiet.states)
    # a run at the checkpoint that opens every stage, at least; without those looks it would run
    # once, after the call
    assert handler.runs >= len(STAGES)


@pytest.mark.parametrize("raise_at", [1, 3, len(STAGES)])
def test_a_raising_handler_ends_the_call_where_it_stands(raise_at):
    stopped = None
    try:
        with installed(Handler(raise_at=raise_at)) as handler:
            try:
                _chain.solve(*AMOUNTS, (_Pending() + SIGNAL, TABLE_LIMIT)[1], STATE_LIMIT, SOLVE_MEMORY_LIMIT)
            except KeyboardInterrupt as e:
                stopped = e
    except KeyboardInterrupt:
        pytest.fail("the handler raised after the call returned, not during it")
    assert stopped is not None, "the call was not stopped"
    assert handler.runs == raise_at
    # the handler was run by the native call, not by a later line
    caller, innermost = traceback.extract_tb(stopped.__traceback__)[-2:]
    assert innermost.name == "__call__" and "_chain.solve" in caller.line


class StageWatch:
    """The probe's watch: records the stage of every checkpoint, and at the
    `act_at`-th checkpoint of `stage` (every poll of which is a checkpoint)
    presses Ctrl+C, or marks a host handler pending."""

    def __init__(self, stage, act_at, action):
        self.stage, self.act_at, self.action = stage, act_at, action
        self.seen = []

    def __call__(self, stage):
        self.seen.append(stage)
        if stage == self.stage and self.seen.count(stage) == self.act_at:
            self.action()

    def solve(self, amounts=SMALL):
        return probe.watched_solve(*amounts, None, STATE_LIMIT, SOLVE_MEMORY_LIMIT, self, self.stage)


@pytest.mark.parametrize("stage", STAGES)
def test_ctrl_c_stops_every_stage_at_its_next_checkpoint(stage):
    expected = solve(SMALL, None)
    watch = StageWatch(stage, act_at=2, action=_thread.interrupt_main)
    with installed(signal.default_int_handler, signal.SIGINT):
        with pytest.raises(KeyboardInterrupt):
            watch.solve()
    # stopped inside the stage, at the checkpoint after the press: no later stage began
    assert watch.seen[-1] == stage and watch.seen.count(stage) == 2
    assert STAGES[:STAGES.index(stage) + 1] == list(dict.fromkeys(watch.seen))
    # and the next call starts afresh
    assert solve(SMALL, None).won == expected.won


@pytest.mark.parametrize("stage", STAGES)
def test_host_handlers_run_at_every_checkpoint_of_every_stage(stage):
    expected = solve(SMALL, None)
    runs = []
    watch = StageWatch(stage, act_at=2, action=lambda: _Pending() + SIGNAL)
    with installed(lambda signum, frame: runs.append(watch.seen.count(stage))):
        got = watch.solve()
    assert runs == [2], "the handler did not run at the checkpoint that found it pending"
    assert (got.won, got.expected_spins) == (expected.won, expected.expected_spins)

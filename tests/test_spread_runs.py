"""Long estimates on several threads give exactly what one thread gives.

The plays of a long estimate are settled on worker threads in chunks of the
generator's stream and stitched into the sequence one thread plays. Whatever
the thread count (QUORVEX_THREADS, read at each call), the count of goals and
the shared generator's state after the call (so every draw) must be those of
QUORVEX_THREADS=1. The probe's stretches are tuned here to start after a
short warm-up and to cut the stream into chunks of a few blocks, so that
short generated workloads cross many chunk boundaries, gaps between chunks
and plays that leave the steps; on every draws variant the processor runs,
and on both routes to the state. The threads must also keep the host's
turns: other threads run at the call's checkpoints, their changes to the
generator or the namespace are seen there, and a Ctrl+C ends the call.
"""

import contextlib
import os
import random

import pytest

import Quorvex
import _quorvex_probe as probe
from fast_cases import CENTS_REACH, cases
from turn_support import TurnTaker, deadline

DEFAULT_TUNING = (2e7, 256 * 624, 0)  # as the module sets it: least words, warm-up words, chunk blocks
LONG_ESTIMATE = (1, 10000, 10000, 10000)
ENDLESS_ESTIMATE = (1, 10**6, 10**5, 10**6)  # about a million spins a play: ended by the test


@contextlib.contextmanager
def tuned(least_words, warm_words, chunk_blocks):
    probe.spread(least_words, warm_words, chunk_blocks)
    try:
        yield
    finally:
        probe.spread(*DEFAULT_TUNING)


@contextlib.contextmanager
def threads_setting(value):
    saved = os.environ.get("QUORVEX_THREADS")
    if value is None:
        os.environ.pop("QUORVEX_THREADS", None)
    else:
        os.environ["QUORVEX_THREADS"] = value
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("QUORVEX_THREADS", None)
        else:
            os.environ["QUORVEX_THREADS"] = saved


def stretches():
    return probe.spread(None, None, None)


def estimate(call, args, threads, seed):
    """(answer, generator state after, the probe's stretch counts it added)."""
    with threads_setting(str(threads)):
        random.seed(seed)
        before = stretches()
        answer = call(*args)
        return answer, random.getstate(), tuple(a - b for a, b in zip(stretches(), before))


def back_to_back(runs):
    return lambda *args: probe.reached_in_runs(*args, runs)


@pytest.fixture(params=["direct", "tuple"])
def access(request):
    assert probe.set_access(request.param)
    yield request.param
    probe.set_access("direct")


@pytest.fixture(params=probe.draw_variants())
def variant(request):
    saved = probe.draws_variant()
    assert probe.set_draws(request.param)
    yield request.param
    probe.set_draws(saved)


@pytest.mark.parametrize("chunk_blocks", [1, 3, 16])
def test_generated_workloads_agree_with_one_thread(variant, chunk_blocks):
    # Every kind of generated case, 200 plays back to back from its seed.
    # Cases whose plays are not for the steps never spread; the rest cross
    # chunk boundaries many times.
    spread = 0
    with tuned(0, 624, chunk_blocks):
        for kind, (*args, seed) in cases(90, seed=chunk_blocks):
            one = estimate(back_to_back(200), args, 1, seed)
            assert one[2][0] == 0
            for threads in (2, 5):
                many = estimate(back_to_back(200), args, threads, seed)
                assert many[:2] == one[:2], (kind, args, seed, threads)
                spread += many[2][0]
    assert spread >= 40  # a good share of the cases took the threads


GAPS_AND_EDGES = [  # (arguments, plays back to back)
    ((1, 1000, 1000, 1000), 3000),        # plays of some hundred spins
    ((0.01, 10, 5, 7), 3000),             # plays of a few spins: many plays a chunk
    ((0.0015, 2.675, 0.125, 3.375), 3000),  # odd-cent bets: half-cent six-lines
    ((0.05, 33.33, 12.5, 30.01), 3000),   # two-decimal floats
    ((0.03, 100, 100, 100), 3000),        # long plays: a chunk holds only a few
    ((1, 200, 25, 160), 60000),           # plays of a handful of spins
]


@pytest.mark.parametrize("args, runs", GAPS_AND_EDGES)
def test_chunk_boundaries_and_gaps_agree_with_one_thread(access, args, runs):
    # Chunks of one and two blocks: the plays past a chunk's end are often
    # too few to meet the next chunk's, and the calling thread plays the gap.
    # How many chunks a stretch is cut into depends on how far the workers
    # get while the calling thread stitches (on a slow machine it may play
    # most gaps itself), so only the whole test's count is held to more
    # chunks than stretches: boundaries were crossed.
    chunks = calls = 0
    with tuned(0, 624, 1):
        for seed in (1, 2):
            one = estimate(back_to_back(runs), args, 1, seed)
            for threads, blocks in ((2, 1), (4, 2), (8, 1)):
                probe.spread(None, None, blocks)
                many = estimate(back_to_back(runs), args, threads, seed)
                assert many[:2] == one[:2], (args, seed, threads, blocks)
                assert many[2][0] >= 1  # the runs took the threads
                chunks += many[2][2]
                calls += 1
    assert chunks > calls


def test_plays_that_leave_the_steps_go_on_one_thread():
    # Balances that cross the reach of the whole cents: a worker cannot
    # settle such a play, so the stretch ends before it and one thread plays
    # it on the native path; the threads may start again after it.
    args = (1, CENTS_REACH - 3000, 4000, 4000)
    with tuned(0, 624, 2):
        one = estimate(back_to_back(2000), args, 1, 3)
        many = estimate(back_to_back(2000), args, 4, 3)
    assert many[:2] == one[:2]
    assert many[2][0] >= 1 and many[2][1] >= 1  # a stretch stopped early for such a play


def test_the_long_estimate_agrees_on_four_and_eight_threads():
    one = estimate(lambda *a: probe.Quorvex_Percentage(*a, True), LONG_ESTIMATE, 1, 2026)
    assert one[2][0] == 0
    for threads in (4, 8):
        many = estimate(lambda *a: probe.Quorvex_Percentage(*a, True), LONG_ESTIMATE, threads, 2026)
        assert many[:2] == one[:2]
        assert many[2][0] >= 1 and many[2][1] == 0  # one stretch that went to the end
    # The module itself, on its own access to the state.
    product = [estimate(lambda *a: Quorvex.Quorvex_Percentage(*a, True), LONG_ESTIMATE, t, 2026)[:2]
               for t in (1, 4)]
    assert product[0] == product[1] == one[:2]


@pytest.mark.parametrize("args", [(1, 1000, 50, 500), (1, 100, 10, 100), (0.5, 500, 100, 300)])
def test_short_estimates_stay_on_one_thread(args):
    one = estimate(lambda *a: probe.Quorvex_Percentage(*a, True), args, 1, 7)
    many = estimate(lambda *a: probe.Quorvex_Percentage(*a, True), args, 8, 7)
    assert many[:2] == one[:2]
    assert many[2][0] == 0


def may_use_several_cores():
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return (cores or 1) > 1


@pytest.mark.parametrize("setting, spreads", [
    ("1", False),
    ("3", True),
    (" 4 ", True),
    ("100000", True),    # many: capped, and still the same answer
    ("0", None),         # not a count of threads: the default
    ("-2", None),
    ("four", None),
    ("", None),
    (None, None),        # unset: the default
])
def test_the_thread_setting(setting, spreads):
    if spreads is None:
        spreads = may_use_several_cores()
    args = (1, 1000, 1000, 1000)
    with tuned(0, 624, 4):
        with threads_setting("1"):
            random.seed(11)
            one = probe.reached_in_runs(*args, 1000), random.getstate()
        with threads_setting(setting):
            random.seed(11)
            before = stretches()
            many = probe.reached_in_runs(*args, 1000), random.getstate()
            spread = stretches()[0] - before[0]
    assert many == one
    assert (spread > 0) == spreads


class StretchTaker(TurnTaker):
    """A TurnTaker whose turns count only once a stretch of plays on several
    threads has begun (the first play of a call runs on one thread)."""

    def __init__(self, **kwargs):
        self.stretches_before = stretches()[0]
        super().__init__(**kwargs)

    def _moved(self):
        if stretches()[0] > self.stretches_before:
            super()._moved()


def test_a_ctrl_c_from_another_thread_ends_a_stretch(access):
    random.seed(5)
    before = random.getstate()
    counts = stretches()
    with threads_setting("4"), deadline(), StretchTaker(presses_after=3) as taker:
        with pytest.raises(KeyboardInterrupt):
            probe.Quorvex_Percentage(*ENDLESS_ESTIMATE, True)
    assert taker.errors == []
    assert taker.turns >= 3 and taker.presses == 1
    assert taker.lost == 0, "the call went on drawing after a thread's Ctrl+C"
    assert stretches()[0] > counts[0], "the plays never went on several threads"
    # The state left is after whole draws of the true sequence.
    assert probe.spins_between(before, random.getstate(), 10**11) is not None
    # And the next call, with the workers of the last one joined, agrees.
    assert estimate(back_to_back(300), (1, 1000, 1000, 1000), 4, 1)[:2] == \
        estimate(back_to_back(300), (1, 1000, 1000, 1000), 1, 1)[:2]


def test_a_reseed_by_another_thread_is_where_the_plays_go_on():
    # At its first turn in the stretch the thread reseeds; the draws after it
    # must follow from that seed (the stretch's own, older, sequence is dropped).
    random.seed(5)

    def reseed(turn):
        if turn == 1:
            random.seed(42)

    with threads_setting("4"), deadline(), StretchTaker(presses_after=4, act=reseed) as taker:
        with pytest.raises(KeyboardInterrupt):
            probe.reached_in_runs(*ENDLESS_ESTIMATE, 10**9)
    assert taker.errors == [] and taker.lost == 0
    after = random.getstate()
    random.seed(42)
    with deadline():  # a state not reached from the seed is searched to the limit
        draws = probe.spins_between(random.getstate(), after, 10**10)
    assert draws is not None and draws > 0


class Replaced(Exception):
    pass


def test_a_simulator_replaced_by_another_thread_is_called(monkeypatch):
    # Only the replacement can end the call: 10**9 plays of a million spins.
    def replacement(*args):
        raise Replaced

    def replace(turn):
        if turn == 1:
            monkeypatch.setattr(probe, "Quorvex_Simulator", replacement)

    random.seed(5)
    counts = stretches()
    with threads_setting("4"), deadline(), StretchTaker(presses_after=10**9, act=replace) as taker:
        with pytest.raises(Replaced):
            probe.reached_in_runs(*ENDLESS_ESTIMATE, 10**9)
    assert taker.errors == []
    assert stretches()[0] > counts[0]


EXIT_DURING_A_STRETCH = r"""
import os, sys, threading, time
sys.path[:0] = [os.path.join(os.environ["QUORVEX_ROOT"], "tests", "standins")]
import _quorvex_probe as probe
os.environ["QUORVEX_THREADS"] = "4"
threading.Thread(target=probe.reached_in_runs, args=(1, 10**6, 10**5, 10**6, 10**9), daemon=True).start()
while probe.spread(None, None, None)[0] == 0:  # the lock comes back at the call's turns only
    time.sleep(0.001)
print("stretch under way", flush=True)
"""


def test_the_interpreter_may_exit_while_a_stretch_runs(tmp_path):
    # The main thread ends while a daemon thread's estimate has its workers
    # running: the daemon thread is ended at its next turn, unwinding
    # through the stretch, which stops and joins its workers on the way out.
    import subprocess
    import sys
    script = tmp_path / "exit_during_a_stretch.py"
    script.write_text(EXIT_DURING_A_STRETCH)
    env = dict(os.environ, QUORVEX_ROOT=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    done = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "stretch under way\n"
    assert done.stderr == ""

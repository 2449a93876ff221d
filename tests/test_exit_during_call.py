"""The interpreter exits cleanly while a daemon thread is inside a long
native call.

At exit the interpreter ends every daemon thread that asks for its lock
again (on glibc by unwinding the thread's stack). A native call must let that
unwind pass, touching nothing of the interpreter on the way, wherever the
thread happens to be: in a stretch of native work, in a host service that let
the lock go, or at one of its own checkpoints. Each try runs
exit_during_call.py in a child process: the exit begins once the call has
provably begun (a move of the generator, a host operation, a checkpoint of
the stage) plus a drawn delay, so the instant varies from try to try while
the verdict, the exit status, does not depend on it.
"""

import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import exit_during_call

CHILD = exit_during_call.__file__
TRIES = 6          # exits inside each call
GENEROUS = 180     # seconds a child may take before the try fails
LONGEST_DELAY = {  # ms after the call began; the odds' stages are the shortest
    "odds_solve": 30, "odds_reduce": 30, "odds_fill": 30,
}


def exit_once(name, delay_ms):
    child = subprocess.run([sys.executable, CHILD, name, str(delay_ms)], capture_output=True,
                           text=True, timeout=GENEROUS, env=dict(os.environ, PYTHONFAULTHANDLER="1"))
    return child.returncode, child.stderr


def exits_inside(name, rng):
    """(exit status, stderr, delay) of TRIES exits that began inside the call;
    a try whose call was over first is drawn again with a shorter delay."""
    longest = LONGEST_DELAY.get(name, 200)
    results = []
    for _ in range(TRIES):
        delay = rng.uniform(0, longest)
        for _ in range(5):
            status, stderr = exit_once(name, round(delay, 1))
            if status != exit_during_call.ENDED_FIRST:
                break
            delay /= 4
        results.append((status, stderr, delay))
    return results


@pytest.mark.parametrize("name", sorted(exit_during_call.CALLS))
def test_exit_while_a_daemon_thread_is_inside_the_call(name):
    rng = random.Random(f"exit {name}")  # the same instants every run
    with ThreadPoolExecutor(max_workers=2) as pool:
        halves = list(pool.map(lambda seed: exits_inside(name, random.Random(seed)),
                               [rng.random(), rng.random()]))
    results = [r for half in halves for r in half]
    failed = [(status, delay, stderr[-600:]) for status, stderr, delay in results if status != 0]
    assert not failed, f"{name}: {len(failed)} of {len(results)} exits failed: {failed}"

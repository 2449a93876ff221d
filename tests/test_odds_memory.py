"""The memory of quorvex_odds's solve: the chain without a table limit in the
memory its system needs, not its full factor's; memory that runs out, in any
stage, a MemoryError that says what the work was doing, with nothing else on
the terminal.

The address-space caps are set in a child interpreter (resource.setrlimit,
where the platform has it; not under the sanitizer, whose shadow memory
takes terabytes of address space)."""

import os
import subprocess
import sys
import textwrap

import pytest

import _quorvex_odds_probe as probe
import quorvex_odds
from quorvex_odds import SOLVE_MEMORY_LIMIT, STATE_LIMIT

try:
    import resource
except ImportError:  # Windows
    resource = None

capped = pytest.mark.skipif(resource is None or os.environ.get("QUORVEX_SANITIZED") == "1",
                            reason="needs resource.setrlimit, and no sanitizer's shadow memory")

MB = 1 << 20


def run_capped(cap_mb, call):
    """Runs `call` (Python source) in a child interpreter whose address space
    is capped at `cap_mb` megabytes; its completed process."""
    source = textwrap.dedent(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, ({cap_mb * MB}, {cap_mb * MB}))
        import quorvex_odds
        o = {call}
        print(o.won, o.states)
    """)
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}  # numpy's threads each reserve their own buffers
    return subprocess.run([sys.executable, "-c", source], capture_output=True, text=True, env=env, timeout=300)


# A full LU factor of the chain without a table limit holds 5.8e7 numbers and
# its band 2.8e8 (2.2 GB): the solve keeps U, a few rows of L and the system.
@capped
@pytest.mark.parametrize("call, cap_mb, won", [
    ("quorvex_odds.odds(1, 30000, 15000, 30000)", 1024, "4.36502663560"),
    # 2,447,512 playing states, the most the state limit lets in
    ("quorvex_odds.odds(0.05, 50000, 10000, 25000, table_limit=5)", 3072, "4.80825448353"),
])
def test_large_chains_are_solved_within_an_address_space_cap(call, cap_mb, won):
    done = run_capped(cap_mb, call)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(won) and done.stderr == ""


@capped
def test_memory_that_runs_out_is_a_memory_error_with_what_was_being_done():
    done = run_capped(400, "quorvex_odds.odds(0.05, 50000, 10000, 25000, table_limit=5)")
    assert done.returncode == 1 and done.stdout == ""
    last = done.stderr.splitlines()[-1]
    assert last.startswith("MemoryError: out of memory while building the chain (at ") and \
        last.endswith(" playing states)"), done.stderr
    # the traceback, and nothing a solver printed
    assert done.stderr.startswith("Traceback (most recent call last):")


# Where an allocation of each stage fails (made to fail by the probe at the
# stage's second checkpoint), and what the error then says.
DOING = {
    "build": "out of memory while building the chain (at ",
    "reduce": "out of memory while folding the chain's runs of doubled bets into its roots "
              "(a chain of 822 playing states)",
    "fill": "out of memory while laying out the roots' system for its LU factor "
            "(a chain of 822 playing states, 247 roots)",
    "factor": "out of memory while factorising the roots' system (a chain of 822 playing states, 247 roots)",
    "solve": "out of memory while solving the roots' system (a chain of 822 playing states, 247 roots)",
}


@pytest.mark.parametrize("stage", DOING)
def test_each_stage_out_of_memory_says_what_it_was_doing(stage, capfd):
    seen = []

    def fail_second(at):
        seen.append(at)
        return at == stage and seen.count(at) == 2

    with pytest.raises(MemoryError) as raised:
        probe.watched_solve(1, 1000, 50, 500, None, STATE_LIMIT, SOLVE_MEMORY_LIMIT, fail_second, stage)
    assert str(raised.value).startswith(DOING[stage])
    assert seen[-1] == stage
    assert capfd.readouterr() == ("", "")
    assert quorvex_odds.odds(1, 1000, 50, 500).states == 822  # nothing left behind

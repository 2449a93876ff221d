"""The native simulator against the host path and the plain-Python oracle.

For every generated case the three give the same answer and leave the
shared generator in the same state: the fast path of Quorvex (direct state
access), the same code with the state passed as getstate()/setstate()
tuples (the probe module's copy), the host path (taken because random.randint
is wrapped), and oracle.py.
"""

import random

import pytest

import Quorvex
import _quorvex_probe as probe
import oracle
from fast_cases import LONG, cases, large_floats

CASES = 200_000 if LONG else 20_000
CHUNKS = 20


@pytest.fixture(scope="module", autouse=True)
def tuple_access_in_probe():
    assert probe.set_access("tuple")
    yield
    probe.set_access("direct")


def run(simulate, args, seed):
    random.seed(seed)
    try:
        answer = simulate(*args)
    except ValueError as error:
        answer = ("ValueError", str(error))
    return answer, random.getstate()


def host_path(*args):
    original = random.randint
    random.randint = lambda a, b: original(a, b)
    try:
        return Quorvex.Quorvex_Simulator(*args)
    finally:
        random.randint = original


def check_case(kind, case):
    *args, seed = case
    fast = run(Quorvex.Quorvex_Simulator, args, seed)
    assert run(probe.Quorvex_Simulator, args, seed) == fast, (kind, case, "tuple access")
    host = run(host_path, args, seed)
    assert host == fast, (kind, case, "host path")
    if isinstance(fast[0], str):  # the oracle has no guard against an endless play
        assert run(oracle.simulator, args, seed) == fast, (kind, case, "oracle")


@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_simulator_agrees_on_generated_cases(chunk):
    per_chunk = CASES // CHUNKS
    for i, (kind, case) in enumerate(cases(CASES)):
        if i // per_chunk == chunk:
            check_case(kind, case)


def test_simulator_agrees_on_large_floats():
    rng = random.Random(20270104)
    for _ in range(CASES // 10):
        check_case("large_floats", large_floats(rng) + (rng.getrandbits(32),))


PLAYS = 6  # back to back: each play starts where the one before left the generator


def back_to_back(*args):
    return probe.reached_in_runs(*args, PLAYS)


def one_by_one(*args):
    return sum(Quorvex.Quorvex_Simulator(*args) == "yes" for _ in range(PLAYS))


@pytest.mark.parametrize("chunk", range(CHUNKS))
def test_plays_back_to_back_agree_with_single_plays(chunk):
    # The runs of an estimate share the held generator and whatever the
    # native plays set up once per call; each play must still answer, and
    # draw, as a play of its own does.
    per_chunk = CASES // CHUNKS
    for i, (kind, case) in enumerate(cases(CASES)):
        if i // per_chunk == chunk:
            *args, seed = case
            assert run(back_to_back, args, seed) == run(one_by_one, args, seed), (kind, case)


@pytest.mark.parametrize(
    "args",
    [
        (1, 100, 10, 100),             # the worked example's arguments
        (1, 100, 10, 19),              # the first bet does not fit: 0.0
        (1, 100.0, 0, 100),            # no spin at all: 100.0
        (0.37, 50.5, 5.25, 40.125),
        (0.0015, 2.675, 0.125, 3.375),  # odd-cent bets, binary halves
        (0.0025, 0.1, 0.2, 1.0),       # a six-line that lands exactly on 0.125: ties to even
        (1.0, 2.0**53 - 4000, 100.0, 1000.0),  # whole floats near 2**53
        (3, 2**53 - 100, 50, 500),     # integers near 2**53, a hit can pass it
        (2, 300, 20, 50),              # short plays, most lost at the second bet, inside a run of misses
        (1, 100, 6, 70),               # short plays lost at the third bet, several in one run of misses
        (0.25, 2.0**50, 50.0, 500.0),  # quarters: floats where round(x, 2) == x
        (0.25, 2.0**51 - 40, 50.0, 500.0),  # quarters, a hit can pass 2**51
    ],
)
def test_percentage_agrees(args):
    runs = [run(lambda *a: f(*a, True), args, 99)
            for f in (Quorvex.Quorvex_Percentage, probe.Quorvex_Percentage, oracle.percentage)]
    assert runs[0] == runs[1] == runs[2]
    assert isinstance(runs[0][0], float)


def test_cents_the_doubles_cannot_hold_agree():
    # The bets' cents are lost in the balance's rounding, so the plays go on
    # native amounts, thousands of spins each: single plays against the host
    # path and the plain statement; the whole estimate (tens of millions of
    # spins, too many for the plain statement) between the module and the probe.
    args = (0.01, 2.0**50, 50.0, 500.0)
    for seed in range(5):
        check_case("cents the doubles cannot hold", (*args, seed))
    runs = [run(lambda *a: f(*a, True), args, 99)
            for f in (Quorvex.Quorvex_Percentage, probe.Quorvex_Percentage)]
    assert runs[0] == runs[1]


def test_sequence_of_calls_shares_the_generator():
    # Host draws in between native calls: each call starts where the host left it.
    def mixed():
        out = []
        for i in range(300):
            out.append(Quorvex.Quorvex_Simulator(1, 100, 10, 100))
            out.append(random.random() if i % 3 == 0 else random.randint(0, 36))
            if i % 50 == 0:
                random.seed(i)
        return out

    def mixed_oracle():
        out = []
        for i in range(300):
            out.append(oracle.simulator(1, 100, 10, 100))
            out.append(random.random() if i % 3 == 0 else random.randint(0, 36))
            if i % 50 == 0:
                random.seed(i)
        return out

    assert run(lambda: mixed(), (), 5) == run(lambda: mixed_oracle(), (), 5)

"""The draws' instruction-set variants against the host's own generator.

Each variant of the two block operations (the twist, and the filter that
keeps randint(0, 36)'s accepted words as draws) must give exactly what the
host's random module gives: the same next block of words, the same numbers
kept with the generator's index after each, and, run as the module's
engine, the same answers and the same state afterwards.
"""

import random

import pytest

import _quorvex_probe as probe
import oracle
from fresh import run_python
from fast_cases import state_with_index

VARIANTS = ["scalar", "sse2", "avx2", "avx512"]
HIGH_HIT = {0: 0, **{n: 3 for n in range(1, 13)}, **{n: 1 for n in range(13, 19)},
            **{n: 2 for n in range(19, 37)}}  # zero, six-line, half, miss


@pytest.fixture(params=VARIANTS)
def variant(request):
    """Each variant, where this processor runs it."""
    if request.param not in probe.draw_variants():
        pytest.skip(f"this processor does not run the {request.param} variant")
    widest = probe.draws_variant()
    assert probe.set_draws(request.param)
    yield request.param
    probe.set_draws(widest)


def words_of(seed):
    random.seed(seed)
    return random.getstate()[1][:624]


def host_twist(words):
    random.setstate((3, words + (624,), None))
    random.getrandbits(32)  # the host twists the block before this word
    return random.getstate()[1][:624]


def host_kept(words, start, stop):
    """The host's draws from index `start` whose words lie before `stop`:
    (number, hit, index after, whether it is a miss)."""
    random.setstate((3, words + (start,), None))
    kept = []
    index = start
    while True:
        number = random.randint(0, 36)
        after = random.getstate()[1][624]
        if after <= index or after > stop:  # past the block's end, or past `stop`
            return kept
        kept.append((number, HIGH_HIT[number], after, 1 <= number <= 12))
        index = after


def test_the_widest_variant_is_the_one_in_use():
    assert probe.draws_variant() == probe.draw_variants()[-1]
    assert probe.draw_variants()[:2] in (["scalar"], ["scalar", "sse2"])


@pytest.mark.parametrize("seed", [0, 1, 2026, 2**32 - 1])
def test_twist_gives_the_hosts_next_block(variant, seed):
    words = words_of(seed)
    assert probe.twist(variant, words) == host_twist(words)


@pytest.mark.parametrize(
    "start, stop",
    [(0, 624), (1, 624), (5, 69), (3, 11), (600, 624), (617, 624), (623, 624), (624, 624), (200, 200)],
)
@pytest.mark.parametrize("seed", [3, 77])
def test_filter_keeps_the_hosts_draws(variant, seed, start, stop):
    # Whole vectors, a short first stretch, ends inside a vector and at the
    # block's end, nothing at all.
    words = words_of(seed)
    assert probe.filter(variant, words, start, stop) == host_kept(words, start, stop)


def host_runs(words, start, stop, cap):
    """The runs of the host's draws (host_kept): each hit's position among
    the draws, the misses just before it, capped at `cap`, and its hit."""
    runs, last = [], -1
    for position, (_, hit, _, missed) in enumerate(host_kept(words, start, stop)):
        if not missed:
            runs.append((position, min(position - last - 1, cap), hit))
            last = position
    return runs


@pytest.mark.parametrize("start, stop", [(0, 624), (5, 69), (600, 624), (200, 200)])
@pytest.mark.parametrize("seed, cap", [(3, 47), (77, 47), (77, 1)])
def test_runs_are_the_hits_with_the_misses_before_them(variant, seed, cap, start, stop):
    words = words_of(seed)
    assert probe.runs(variant, words, start, stop, cap) == host_runs(words, start, stop, cap)


def untemper(y):
    """The word whose tempered output is y."""
    def undo_right(y, shift):
        x = y
        for _ in range(32 // shift):
            x = y ^ (x >> shift)
        return x

    def undo_left(y, shift, mask):
        x = y
        for _ in range(32 // shift):
            x = (y ^ ((x << shift) & mask)) & 0xFFFFFFFF
        return x

    y = undo_right(y, 18)
    y = undo_left(y, 15, 0xEFC60000)
    y = undo_left(y, 7, 0x9D2C5680)
    return undo_right(y, 11)


@pytest.mark.parametrize(
    "pattern",
    [
        [0, 12, 13, 18, 19, 36, 37, 63],  # the edges of every hit and of the rejection
        [63] * 40 + [5] + [40] * 30,      # long stretches that keep nothing
        [36, 37] * 20 + [1, 0],
        [5] * 60 + [0, 13, 19] + [37] * 20,  # a run of misses past any cap
    ],
)
def test_filter_at_the_edges_of_the_hits(variant, pattern):
    rng = random.Random(len(pattern))
    tops = (pattern * (624 // len(pattern) + 1))[:624]
    words = tuple(untemper(top << 26 | rng.getrandbits(26)) for top in tops)
    for start, stop in [(0, 624), (7, 624), (1, 70)]:
        assert probe.filter(variant, words, start, stop) == host_kept(words, start, stop)
        for cap in (3, 47):  # runs of misses longer than the cap, and a fill that starts with misses
            assert probe.runs(variant, words, start, stop, cap) == host_runs(words, start, stop, cap)


@pytest.mark.parametrize("index", [0, 1, 300, 623, 624])
@pytest.mark.parametrize("count", [1, 70, 2000])
def test_engine_draws_are_the_hosts_randint(variant, index, count):
    state = state_with_index(21, index)
    random.setstate(state)
    native = probe.spins(count)
    after_native = random.getstate()
    random.setstate(state)
    assert native == [random.randint(0, 36) for _ in range(count)]
    assert after_native == random.getstate()


@pytest.mark.parametrize("args", [(1, 1000, 50, 500), (0.5, 500, 100, 300), (0.37, 50.5, 5.25, 40.125)])
def test_estimate_is_the_oracles(variant, args):
    random.seed(41)
    got = probe.Quorvex_Percentage(*args, True), random.getstate()
    random.seed(41)
    assert got == (oracle.percentage(*args, True), random.getstate())


@pytest.mark.parametrize(
    "args, plays",
    [
        ((0.0015, 2.675, 0.125, 3.375), 100),  # odd-cent bet: half-cent six-lines, a memo of the window
        ((0.0075, 1000.0, 0.5, 700.0), 40),     # odd-cent bet, its window too wide for a memo
        ((3, 2**53 - 100, 50, 500), 3000),      # short plays near 2**53, ended inside the run loop
        ((1, 10995115000, 50, 500), 3000),      # short plays in cents near their reach
        ((1, 10995116200, 50, 500), 3000),      # ... where a hit may pass it: handed on
    ],
)
def test_plays_back_to_back_are_the_oracles(variant, args, plays):
    random.seed(43)
    got = probe.reached_in_runs(*args, plays), random.getstate()
    random.seed(43)
    assert got == (sum(oracle.simulator(*args) == "yes" for _ in range(plays)), random.getstate())


@pytest.mark.parametrize(
    "args, calls",
    [
        ((1, 100, 10, 100), 300),             # a handful of spins a call: the short first filters
        ((1, 1000, 1000, 1000), 3),           # long single plays: a step a draw first, then runs
        ((0.0015, 2.675, 0.125, 3.375), 30),  # odd-cent bet: its memo set up within a play
    ],
)
def test_single_plays_are_the_oracles(variant, args, calls):
    random.seed(47)
    got = [probe.Quorvex_Simulator(*args) for _ in range(calls)], random.getstate()
    random.seed(47)
    assert got == ([oracle.simulator(*args) for _ in range(calls)], random.getstate())


@pytest.mark.parametrize(
    "setting, expected",
    [("sse2", "sse2"), ("scalar", "scalar"), ("no-such-set", None), ("", None)],
)
def test_environment_setting_chooses_the_variant(monkeypatch, setting, expected):
    # Read when the module loads; a name this processor lacks leaves the widest.
    monkeypatch.setenv("QUORVEX_DRAWS", setting)
    done = run_python("import _quorvex_probe as p\nprint(p.draws_variant(), p.draw_variants()[-1])")
    assert done.returncode == 0, done.stderr
    chosen, widest = done.stdout.split()
    assert chosen == (expected or widest)

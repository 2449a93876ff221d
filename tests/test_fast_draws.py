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
    ],
)
def test_filter_at_the_edges_of_the_hits(variant, pattern):
    rng = random.Random(len(pattern))
    tops = (pattern * (624 // len(pattern) + 1))[:624]
    words = tuple(untemper(top << 26 | rng.getrandbits(26)) for top in tops)
    for start, stop in [(0, 624), (7, 624), (1, 70)]:
        assert probe.filter(variant, words, start, stop) == host_kept(words, start, stop)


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

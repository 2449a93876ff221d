"""The native wheel and amounts against the host's own generator and arithmetic."""

import math
import random
import struct

import pytest

import _quorvex_probe as probe
from fast_cases import state_with_index

EDGE = 2**53


@pytest.fixture(params=["direct", "tuple"])
def access(request):
    """Both ways of reaching the generator's state (direct where it checked out)."""
    if not probe.set_access(request.param):
        pytest.skip("direct access is not available on this interpreter")
    yield request.param
    probe.set_access("direct")


def test_direct_access_checked_out_on_this_interpreter():
    # The stock CPython 3.12 layout agrees with getstate/setstate; losing it
    # would silently cost the single calls their speed.
    assert probe.set_access("direct")
    assert probe.access() == "direct"


@pytest.mark.parametrize("index", [0, 1, 300, 622, 623, 624])
@pytest.mark.parametrize("count", [1, 37, 2000])
def test_spins_are_the_hosts_randint(access, index, count):
    # From every position in the block, across refills, the same numbers and
    # the same state afterwards.
    state = state_with_index(11, index)
    random.setstate(state)
    native = probe.spins(count)
    after_native = random.getstate()
    random.setstate(state)
    host = [random.randint(0, 36) for _ in range(count)]
    assert native == host
    assert after_native == random.getstate()


def test_spins_keep_gauss_next(access):
    random.seed(3)
    random.gauss()  # leaves gauss_next set
    before = random.getstate()
    probe.spins(10)
    assert random.getstate()[2] == before[2] is not None


def test_spins_between_counts_draws():
    random.seed(8)
    before = random.getstate()
    for _ in range(777):
        random.randint(0, 36)
    after = random.getstate()
    assert probe.spins_between(before, after, 10_000) == 777
    random.getrandbits(32)  # a lone word: not at a draw boundary, or elsewhere
    assert probe.spins_between(before, random.getstate(), 2000) in (None, 778)


# ---------------------------------------------------------------------------
# Native amounts: each operation against the host's operator on the same values.

OPS = {
    "plus": lambda x, y: x + y,
    "minus": lambda x, y: x - y,
    "times": lambda x, k: k * x,
    "over": lambda x, k: x / k,
    "round2": lambda x, _: round(x, 2),
    "lt": lambda x, y: x < y,
    "le": lambda x, y: x <= y,
    "ge": lambda x, y: x >= y,
    "gt": lambda x, y: x > y,
}


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))
    return a == b


def operands(seed, count):
    rng = random.Random(seed)
    ints = [0, 1, -1, EDGE, -EDGE, EDGE - 1, -EDGE + 1, 2**52, 2**52 + 1]
    floats = [0.0, -0.0, 0.5, 2.675, 0.125, 1e-300, float(EDGE), float(EDGE) + 2, 2.0**52 + 0.5,
              float("inf"), float("-inf"), float("nan"), 1e300]
    for _ in range(count):
        kind = rng.random()
        if kind < 0.3:
            yield rng.choice(ints) + rng.randint(-3, 3)
        elif kind < 0.5:
            yield rng.randint(-10**6, 10**6)
        elif kind < 0.7:
            yield rng.choice(floats) * rng.choice([1, -1])
        elif kind < 0.85:
            yield rng.randrange(-10**7, 10**7) / 1000  # three decimals, halves among them
        else:
            yield float(rng.choice(ints) + rng.randint(-3, 3))


@pytest.mark.parametrize("op", sorted(OPS))
def test_amount_operations_are_the_hosts(op):
    seed = 2 * sorted(OPS).index(op)
    xs = list(operands(seed, 3000))
    ys = list(operands(seed + 1, 3000))
    for x, y in zip(xs, ys):
        if abs(x) > EDGE and isinstance(x, int):
            continue  # no native form: the caller keeps host amounts
        if op in ("times", "over"):
            y = random.Random(repr(x)).choice([2, 4, 6, 14, 20, 28, 36])
        elif abs(y) > EDGE and isinstance(y, int):
            continue
        expected = OPS[op](x, y)
        if isinstance(expected, int) and not isinstance(expected, bool) and abs(expected) > EDGE:
            with pytest.raises(OverflowError):
                probe.amount(op, x, y)
            continue
        assert same(probe.amount(op, x, y), expected), (op, x, y)


@pytest.mark.parametrize("value", [True, 1.5j, "1", 2**53 + 1, -(2**53) - 1])
def test_values_without_a_native_form(value):
    with pytest.raises(TypeError):
        probe.amount("plus", value, 1)

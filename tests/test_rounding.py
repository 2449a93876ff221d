"""The module's two-decimal rounding held against the host's round(x, 2).

`_quorvex_probe.round2` is the rounding every stored float amount goes
through, native for every double. Results are compared bit for bit, so the
sign of a zero and the payload of a NaN count.
"""

import math
import random
import struct
from array import array

import pytest

import _quorvex_probe as probe

# The edges where the rounding changes method: the shifted product stops
# being exact (FAST_TOP), round(x, 2) == x from IDENTITY up, the product
# 100 x passes 2**53 (BAND_LOW), every double is an integer (TWO52).
FAST_TOP = 2.0**51 / 100
IDENTITY = 2.0**46
TWO52 = 2.0**52
BAND_LOW = 2.0**53 / 100

EXPONENT = 0x7FF << 52


def bits(x):
    return struct.pack("<d", x)


def show(x):
    return f"{x!r} ({x.hex()})"


def mismatches(xs, got, want, limit=5):
    """The first few inputs whose two results differ bit for bit."""
    found = []
    for x, g, w in zip(xs, got, want):
        if bits(g) != bits(w):
            found.append(f"{show(x)}: module {show(g)}, host {show(w)}")
            if len(found) == limit:
                break
    return found


def check_against_host(xs):
    """round2 over the array `xs` equals round(x, 2) bit for bit."""
    want = array("d", [round(x, 2) for x in xs])
    got = array("d", map(probe.round2, xs))
    if got.tobytes() != want.tobytes():
        pytest.fail("round2 differs from round(x, 2):\n" + "\n".join(mismatches(xs, got, want)))


# --- generators: each gives an array('d') of n doubles from a seeded rng ---

def any_bits(rng, n):
    """Every bit pattern alike: NaNs with payloads, infinities, subnormals,
    huge values (the host rounds these slowly, so fewer are drawn)."""
    xs = array("d")
    xs.frombytes(rng.randbytes(8 * n))
    return xs


def amounts(rng, n):
    """Random sign and mantissa, magnitudes 2**-10 to 2**54: every binade
    where two decimals matter, the band and the first integer binades."""
    raw = array("Q")
    raw.frombytes(rng.randbytes(8 * n))
    shaped = array("Q", [(b & ~EXPONENT) | ((1013 + ((b >> 52) & 0x7FF) % 64) << 52) for b in raw])
    xs = array("d")
    xs.frombytes(shaped.tobytes())
    return xs


def decimals(rng, n):
    """Short decimals n / 10**d, as amounts typed by a user or produced by
    the strategy's own arithmetic; many sit next to a decimal half."""
    return array("d", [rng.randrange(-10**9, 10**9) / 10 ** rng.randrange(1, 5) for _ in range(n)])


def near_ties(rng, n):
    """k / 200 for odd k (decimal halves whose binary value is not exact)
    and their neighbours one and two units in the last place away."""
    xs = array("d")
    for _ in range(n // 5):
        k = 2 * rng.randrange(1, 2 ** rng.randrange(4, 54)) + 1
        x = k / 200 if rng.getrandbits(1) else -k / 200
        up = math.nextafter(x, math.inf)
        down = math.nextafter(x, -math.inf)
        xs.extend((x, up, down, math.nextafter(up, math.inf), math.nextafter(down, -math.inf)))
    return xs


def exact_ties(rng, n):
    """m / 8 for odd m: exact binary halves of the second decimal, which go
    to the even digit, with their neighbours."""
    xs = array("d")
    for _ in range(n // 3):
        m = 2 * rng.randrange(0, 2 ** rng.randrange(1, 56)) + 1
        x = m / 8 if rng.getrandbits(1) else -m / 8
        xs.extend((x, math.nextafter(x, math.inf), math.nextafter(x, -math.inf)))
    return xs


def band(rng, n):
    """2**51 / 100 up to 2**52, across the edges where the method changes,
    with each edge and a few doubles either side of it."""
    xs = array("d", [rng.uniform(FAST_TOP * 0.99, TWO52 * 1.01) for _ in range(n - 120)])
    for edge in (FAST_TOP, IDENTITY, BAND_LOW, TWO52):
        x = edge
        for _ in range(10):
            xs.extend((x, -x))
            x = math.nextafter(x, 0.0)
        x = edge
        for _ in range(10):
            x = math.nextafter(x, math.inf)
            xs.append(x)
    return xs


GENERATED = [
    # generator, how many; together well over a million floats
    pytest.param(any_bits, 50_000, id="any-bits"),
    pytest.param(amounts, 600_000, id="amounts"),
    pytest.param(decimals, 150_000, id="decimals"),
    pytest.param(near_ties, 150_000, id="k/200-ties"),
    pytest.param(exact_ties, 90_000, id="k/8-ties"),
    pytest.param(band, 30_000, id="band"),
]


@pytest.mark.parametrize("generate, n", GENERATED)
def test_generated_floats_round_as_the_host_does(generate, n):
    xs = generate(random.Random(f"round2-{generate.__name__}"), n)
    assert len(xs) >= n * 0.99
    check_against_host(xs)


@pytest.mark.parametrize(
    "x, expected",
    [
        (0.125, 0.12),  # exact half: to the even digit
        (0.375, 0.38),
        (-0.125, -0.12),
        (2.675, 2.67),  # binary value just below the half
        (12.345, 12.35),  # binary value just above the half
        (0.005, 0.01),
        (math.nextafter(0.005, 0.0), 0.0),
        (1.0, 1.0),
        (1e22, 1e22),
    ],
)
def test_known_values(x, expected):
    assert bits(probe.round2(x)) == bits(expected) == bits(round(x, 2))


@pytest.mark.parametrize(
    "x",
    [
        0.0, -0.0, 0.001, -0.001, -0.004999, -0.005, 5e-324, -5e-324, 2.2250738585072014e-308,
        math.inf, -math.inf, math.nan, -math.nan, struct.unpack("<d", b"\x01\x00\x00\x00\x00\x00\xf8\x7f")[0],
        1.7976931348623157e308, -1.7976931348623157e308, 1e300, 1e16 + 2, TWO52, -TWO52,
        TWO52 - 0.5, TWO52 - 0.25, TWO52 + 1, BAND_LOW, math.nextafter(BAND_LOW, 0.0),
        IDENTITY, -IDENTITY, IDENTITY - 2.0**-7, IDENTITY - 3 * 2.0**-7, IDENTITY + 2.0**-6,
        FAST_TOP, math.nextafter(FAST_TOP, 0.0), FAST_TOP + 0.005, 2.0**50 + 0.25, -(2.0**50 + 0.75),
        2.0**53, 2.0**53 + 2, 2.0**63, 2.0**64, 0.995, 0.9949999999999999, 99.995, 1e15 + 0.125,
        1e15 + 0.375, 1e13 + 0.005, 45.675, 1.115, 1.125, 1.135,
    ],
    ids=repr,
)
def test_edge_values(x):
    check_against_host(array("d", [x]))


def test_signed_zero_survives():
    # A negative amount that rounds to zero stays a negative zero, as the host's does.
    for x in (-0.0, -0.001, -0.0049):
        assert math.copysign(1.0, probe.round2(x)) == -1.0
    assert math.copysign(1.0, probe.round2(0.0049)) == 1.0

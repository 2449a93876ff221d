"""Generated arguments for the differential tests of the native simulator.

Each case is (base_unit, initial_balance, goal, max_loss, seed). The kinds
aim where a native path could part from the host's arithmetic: integers
staying integers, two-decimal floats, exact binary halves and values a hair
off them, odd-cent bets (whose six-line payout lands on a half cent),
integers at the edges of the native integer range and just beyond it.
"""

import os
import random

LONG = os.environ.get("QUORVEX_LONG") == "1"
EDGE = 2**53  # the native integers' range is -EDGE..EDGE


def _cents(rng, low, high):
    return rng.randrange(round(low * 100), round(high * 100) + 1) / 100


def small_ints(rng):
    return (rng.randint(1, 5), rng.randint(0, 2000), rng.randint(-5, 150), rng.randint(0, 1500))


def two_decimals(rng):
    unit = _cents(rng, 0.01, 3)
    bet = 20 * unit
    return (unit, _cents(rng, 0, 100 * bet), _cents(rng, -1, 8 * bet), _cents(rng, 0, 60 * bet))


def mixed_kinds(rng):
    # Each argument an integer or a float of about the same size.
    return tuple(x if rng.random() < 0.5 else x + _cents(rng, 0, 0.99)
                 for x in small_ints(rng))


def halves(rng):
    # Three-decimal values ending in 5 (2.675, 100.125, ...), some exactly a
    # binary half, and odd-cent opening bets (base unit k / 2000, k odd).
    unit = rng.randrange(1, 400, 2) / 2000
    bet = 20 * unit

    def third(bets):
        return (round(rng.uniform(0, bets) * bet * 100) * 10 + 5) / 1000

    return (unit, third(200), third(8), third(100))


def near_halves(rng):
    unit, start, goal, loss = halves(rng)
    nudge = rng.choice([-1e-12, 1e-12, -5e-14, 5e-14])
    return (unit, start + nudge, goal, loss - nudge)


def upper_edge(rng):
    # Integers whose sums cross +2**53 during the play, or start beyond it.
    start = EDGE - rng.randint(0, 3000) + rng.choice([0, 0, 0, 1, 50])
    return (rng.randint(1, 4), start, rng.randint(1, 300), rng.randint(0, 2000))


def lower_edge(rng):
    # initial_balance - max_loss crosses -2**53.
    start = -EDGE + rng.randint(0, 3000)
    return (rng.randint(1, 4), start, rng.randint(1, 200), rng.randint(0, 3000))


def big_bets(rng):
    # The opening bet, or its doubling after a miss, crosses 2**53 while the
    # window's own sums stay inside.
    unit = rng.choice([EDGE // 20, EDGE // 40, EDGE // 80]) + rng.randint(-2, 2)
    start = EDGE - rng.randint(100, 200)
    return (unit, start, rng.randint(1, 100), start - rng.randint(0, 10))


def float_edges(rng):
    # Whole floats near 2**53 (where two-decimal rounding is the host's own)
    # mixed with integers.
    start = float(EDGE - rng.randint(0, 4000) * 2)
    return (rng.choice([1, 1.0, 2]), start, rng.choice([10, 100.0, 400]), rng.choice([200, 1000.0]))


KINDS = [small_ints, two_decimals, mixed_kinds, halves, near_halves, upper_edge, lower_edge,
         big_bets, float_edges]


def cases(count, seed=20261222):
    rng = random.Random(seed)
    for i in range(count):
        kind = KINDS[i % len(KINDS)]
        yield kind.__name__, kind(rng) + (rng.getrandbits(32),)

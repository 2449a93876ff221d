"""Generated arguments for the differential tests of the native simulator.

Each case is (base_unit, initial_balance, goal, max_loss, seed). The kinds
aim where a native path could part from the host's arithmetic: integers
staying integers, two-decimal floats, exact binary halves and values a hair
off them, odd-cent bets (whose six-line payout lands on a half cent),
integers at the edges of the native integer range and just beyond it,
balances and bets at the reach of the plays in whole cents, and whole
amounts where the plays in whole units meet 2**53.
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


def fine_units(rng):
    # Base units of three or four decimals: opening bets of any number of
    # cents, whose payouts fall between cents (a fifth or a half of one).
    unit = rng.randrange(1, 4000) / rng.choice([1000, 10000])
    bet = max(20 * unit, 0.01)
    return (unit, _cents(rng, 0, 100 * bet), _cents(rng, -1, 8 * bet), _cents(rng, 0, 60 * bet))


CENTS_REACH = 2**40 // 100  # in units: where the plays in whole cents hand a play on


def cents_reach(rng):
    # Balances that cross the reach of the plays in whole cents, up or down,
    # as integers (then handed on as integers) or as two-decimal floats.
    start = CENTS_REACH + rng.randint(-3000, 3000) * rng.choice([1, -1])
    if rng.random() < 0.5:
        start += _cents(rng, 0, 0.99)
    return (rng.choice([1, 2, 0.5, 0.25]), start, rng.randint(1, 4000), rng.randint(0, 4000))


def long_misses(rng):
    # Bets whose doublings after a few misses leave the cents' reach while
    # the balance is still inside it.
    unit = CENTS_REACH // 20 // 2 ** rng.choice([2, 4, 6])
    if rng.random() < 0.5:
        unit += _cents(rng, 0.01, 0.99)
    start = rng.randint(0, CENTS_REACH)
    return (unit, start, rng.randint(1, 30) * 20 * round(unit), rng.randint(2, 4) * CENTS_REACH)


def whole_units_at_the_edge(rng):
    # Whole amounts near +-2**53, as integers or whole floats: the goal line
    # just below 2**53, so that a hit can carry the balance past it, or the
    # loss floor near -2**53 (a float floor may lie past it), so that the
    # bets' bounds leave the exact range.
    unit = rng.choice([1, 2, 5, 50, 0.5, 1.0, 25.0, 0.25])
    if rng.random() < 0.5:
        start = EDGE - rng.randint(50, 2000)
        goal = rng.randint(1, EDGE - start)
        loss = rng.randint(0, 5000)
    else:
        start = -EDGE + rng.randint(3000, 9000)
        goal = rng.randint(1, 2000)
        loss = start + EDGE + rng.randint(-2000, 2000) * 2
        if rng.random() < 0.5:
            loss = float(loss)
    if rng.random() < 0.3:
        start = float(start)
    return (unit, start, goal, loss)


KINDS = [small_ints, two_decimals, mixed_kinds, halves, near_halves, upper_edge, lower_edge,
         big_bets, float_edges, fine_units, cents_reach, long_misses, whole_units_at_the_edge]


def large_floats(rng):
    # Floats from 2**44 to 2**51, where the doubles are quarters or coarser and
    # round(x, 2) returns x: quarter bets (the plays in quarters take them), bets
    # of cents the doubles cannot hold, goal lines across 2**51 and loss floors
    # across -2**51 (each a few bets away: the house's edge makes a far goal
    # a play of no end).
    top = 2.0 ** rng.choice([44, 46, 50, 51])
    unit = rng.choice([0.25, 0.5, 0.125, 1.25, 0.01, 0.3, 2.0**40])
    start = rng.choice([1, -1]) * (top - rng.randrange(0, 4000) * rng.choice([0.25, 0.5, 1.0]))
    near_edge = top - abs(start) + rng.randrange(-50, 50) * 0.25
    goal = max(0.25, near_edge) if start > 0 and rng.random() < 0.5 else rng.randrange(1, 800) * 0.25
    loss = max(0.0, near_edge) if start < 0 and rng.random() < 0.5 else rng.randrange(0, 4000) * 0.5
    return (unit, start, goal, loss)


def cases(count, seed=20261222):
    rng = random.Random(seed)
    for i in range(count):
        kind = KINDS[i % len(KINDS)]
        yield kind.__name__, kind(rng) + (rng.getrandbits(32),)


def state_with_index(seed, index):
    """The shared generator's state after random.seed(seed), with its index
    set to `index` (0 to 624): draws then start anywhere in the block."""
    random.seed(seed)
    version, words, gauss = random.getstate()
    return (version, words[:-1] + (index,), gauss)

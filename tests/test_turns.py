"""Other host threads take their turns while a call runs natively, and a
thread's Ctrl+C ends the call at once.

Each call here draws far longer than the turns need (an endless play, or
10000 plays of about a million spins each), and only the other thread ends
it: at each of its turns it looks at the shared generator, and once it has
seen the state move three times it presses Ctrl+C. A call that starves the
thread runs on until the outer deadline fails the test; a press that the
call outlives (the thread sees the state move again after it) is counted as
lost. Every route is taken: integer shadows with and without the per-level
tables, native doubles, host numbers, and the state read in place or
through getstate()/setstate() tuples.
"""

import itertools
import random
from decimal import Decimal

import pytest

import Quorvex
import _quorvex_probe as probe
from turn_support import module  # noqa: F401 (the fixture)
from turn_support import TurnTaker, deadline

ENDLESS = (1, 1e20, 1e6, 1e20)             # doubles: the bet vanishes in the balance's rounding
LONG_PLAY = (1, 10**9, 10**9, 10**9)       # integers: a billion spins or so in one play
LONG_ESTIMATE = (1, 10**6, 10**5, 10**6)   # integers: about a million spins a play
LONG_TWO_DECIMALS = (0.5, 100000.0, 10000.0, 100000.0)
ENDLESS_DECIMALS = (Decimal(1), Decimal(100), Decimal(10) ** 12, Decimal("Infinity"))

CALLS = {
    "endless play on doubles": lambda m: m.Quorvex_Simulator(*ENDLESS),
    "long play on integers": lambda m: m.Quorvex_Simulator(*LONG_PLAY),
    "estimate on integers": lambda m: m.Quorvex_Percentage(*LONG_ESTIMATE, True),
    "estimate on two-decimal floats": lambda m: m.Quorvex_Percentage(*LONG_TWO_DECIMALS, True),
    "estimate whose first play is endless": lambda m: m.Quorvex_Percentage(*ENDLESS, True),
}


def ended_by_the_other_thread(call, seed=5, whole_draws=True):
    """Runs `call` until the turn taker's Ctrl+C ends it. `whole_draws`: the
    call draws natively, so the state it leaves is after whole draws (the
    host's own randint may be stopped between the words of one draw)."""
    random.seed(seed)
    before = random.getstate()
    with deadline(), TurnTaker(presses_after=3) as taker:
        with pytest.raises(KeyboardInterrupt):
            call()
    assert taker.errors == []
    assert taker.turns >= 3 and taker.presses == 1
    assert taker.lost == 0, "the call went on drawing after a thread's Ctrl+C"
    if whole_draws:  # every draw made was written back, none half-way
        assert probe.spins_between(before, random.getstate(), 10**11) is not None


@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_another_thread_takes_turns_and_ends_the_call(module, call):
    ended_by_the_other_thread(lambda: call(module))


def test_an_endless_play_on_host_numbers_gives_turns(module):
    ended_by_the_other_thread(lambda: module.Quorvex_Simulator(*ENDLESS_DECIMALS), whole_draws=False)


def test_the_optimal_base_unit_gives_turns(host, capsys):
    host.answers["get_base_units"] = lambda *a: [1, 2]
    ended_by_the_other_thread(lambda: Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", *LONG_ESTIMATE[1:]))
    assert host.names() == ["get_base_units"]


# Loops whose every step is a native function of the host: no bytecode runs,
# so only the module's own checks can give the turns.

def test_an_endless_list_of_rejected_candidates_gives_turns(host, capsys):
    # Each candidate is a big power (all above the goal), worked out in
    # native code; the count behind them shows how far the search got.
    counter = itertools.count(7)
    host.answers["get_base_units"] = lambda *a: map(pow, counter, itertools.repeat(10**5))
    with deadline(), TurnTaker(progress=lambda: repr(counter)) as taker:
        with pytest.raises(KeyboardInterrupt):
            Quorvex.Quorvex_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100)
    assert taker.errors == [] and taker.presses == 1 and taker.lost == 0


def test_an_estimate_over_a_native_simulator_gives_turns(monkeypatch):
    # Runs of a native function that takes a while and shows no progress of
    # its own: the thread counts its turns while the call is under way. That
    # count moves at every turn, also after the call, so the thread presses
    # once: a second press could come after the call and end the test run.
    monkeypatch.setattr(Quorvex, "Quorvex_Simulator", str.replace)
    running = []
    turns = itertools.count()
    progress = lambda: next(turns) if running else None  # noqa: E731
    with deadline(), TurnTaker(progress=progress, press_again=False) as taker:
        try:
            with pytest.raises(KeyboardInterrupt):
                running.append(True)  # set inside, so no press can come before the block
                Quorvex.Quorvex_Percentage("a" * 10**6, "a", "b", -1, True)
        finally:
            running.clear()
    # One turn may fall between the flag and the call; the rest were inside.
    assert taker.errors == [] and taker.presses == 1

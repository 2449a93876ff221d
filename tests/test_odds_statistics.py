"""The exact odds against real plays: the simulator's 10000-play estimates
and live sessions on the virtual table, over fixed sets of seeds (so every
run sees the same draws). Each tolerance is the binomial's own."""

import math
import os
import random
import sys
import time

import numpy as np
import pytest
from scipy.stats import binom

import Quorvex
import quorvex_odds

DEVHOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "devhost")
if DEVHOST not in sys.path:
    sys.path.append(DEVHOST)  # after the recording stand-ins: their Rotavo stays bound

from virtual_clock import VirtualClock  # noqa: E402
from virtual_table import VirtualTable  # noqa: E402

PLAYS = 10000  # behind every estimate
SEEDS = range(400)

ESTIMATED = [(1, 1000, 50, 500), (0.5, 500, 100, 300), (2, 1000, 50, 500), (1, 100, 10, 100),
             (0.2, 100, 7.5, 40.5)]


@pytest.fixture(scope="module")
def successes():
    """successes(amounts) -> the plays that reached the goal, one count per seed."""
    found = {}

    def counts(amounts):
        if amounts not in found:
            saved = random.getstate()
            try:
                runs = []
                for seed in SEEDS:
                    random.seed(seed)
                    runs.append(round(Quorvex.Quorvex_Percentage(*amounts, True) * PLAYS / 100))
            finally:
                random.setstate(saved)
            found[amounts] = np.array(runs)
        return found[amounts]

    return counts


@pytest.mark.parametrize("amounts", ESTIMATED, ids=repr)
def test_estimates_average_to_the_exact_chance(successes, amounts):
    chance = quorvex_odds.odds(*amounts).won
    runs = successes(amounts)
    mean = runs.mean() / PLAYS
    standard_error = math.sqrt(chance * (1 - chance) / (PLAYS * len(runs)))
    assert abs(mean - chance) <= 4 * standard_error, (mean, chance, standard_error)


@pytest.mark.parametrize("amounts", ESTIMATED, ids=repr)
def test_estimates_fall_in_the_band_as_often_as_the_binomial_says(successes, amounts):
    chance = quorvex_odds.odds(*amounts).won
    low, high = quorvex_odds.estimate_band(chance, PLAYS)
    # the counts the band holds, and the exact chance that one estimate is among them
    first, last = math.ceil(low * PLAYS - 1e-9), math.floor(high * PLAYS + 1e-9)
    coverage = binom.cdf(last, PLAYS, chance) - binom.cdf(first - 1, PLAYS, chance)
    assert 0.94 <= coverage <= 0.96  # a 95% band

    runs = successes(amounts)
    inside = int(((runs >= first) & (runs <= last)).sum())
    fewest, most = binom.interval(0.999, len(runs), coverage)
    assert fewest <= inside <= most, (inside, len(runs), coverage)


# -- live sessions ------------------------------------------------------------------

OPERATIONS = ("is_light", "mute", "speak_message", "max_bets", "can_I_bet", "bet_time_closed",
              "find_best_combination", "click_at_base_unit", "click_on_number", "click_on_six",
              "click_on_first_half", "click_on_second_half", "click_at_repeat", "click_at_double",
              "result_check", "la_partage_tables", "format_time", "save_balance", "save_data",
              "send_email", "get_base_units")

SESSIONS = range(1000)


@pytest.fixture
def live_session(host, tmp_path, monkeypatch):
    """live_session(seed, amounts, table_limit) -> the outcome of one session
    on a virtual table whose limit for the zero stake is `table_limit`."""
    clock = VirtualClock(start=1_750_000_000.0)
    monkeypatch.setattr(time, "time", clock.time)
    monkeypatch.setattr(time, "sleep", clock.sleep)
    monkeypatch.delenv("QUORVEX_FROM_ADDR", raising=False)

    def play(seed, amounts, table_limit):
        base_unit, balance, goal, max_loss = amounts
        table = VirtualTable(seed=seed, base_unit=base_unit, balance=balance,
                             table_limit=table_limit, strict=True,
                             output_folder=str(tmp_path / str(seed)))
        for name in OPERATIONS:
            host.answers[name] = getattr(table, name)
        Quorvex.Quorvex_Strategy(table.casino, table.table, table.currency, base_unit, balance,
                                 goal, max_loss, "high", "player@example.com", "v", False)
        assert table.problems == []
        return table.records[-1][7]

    return play


@pytest.mark.parametrize("amounts, table_limit", [
    ((1, 200, 20, 150), 2),        # Won or Table Limit, now and then Lost
    ((1, 100, 50, 36), 1),         # mostly Lost
    ((1, 100, 50, 36), 2),         # now and then Tied
    ((0.5, 100, 20, 60), 1.5),     # float amounts, three outcomes
], ids=repr)
def test_live_outcomes_come_as_often_as_the_exact_chances(live_session, amounts, table_limit):
    chances = quorvex_odds.odds(*amounts, table_limit=table_limit).chances()
    outcomes = [live_session(seed, amounts, table_limit) for seed in SESSIONS]
    assert set(outcomes) <= set(chances)
    for outcome, chance in chances.items():
        fewest, most = binom.interval(0.999, len(outcomes), chance)
        assert fewest <= outcomes.count(outcome) <= most, (outcome, outcomes.count(outcome), chance)

"""quorvex_odds.rank: the table's base units ordered by the exact chance of
reaching the goal, with the table limit, and the ones it cannot answer."""

import pytest

import quorvex_odds


def exact(base_unit, table_limit=None, balance=200, goal=25, max_loss=160):
    return quorvex_odds.odds(base_unit, balance, goal, max_loss, table_limit)


@pytest.mark.parametrize("table_limit", [None, 1, 100])
def test_the_base_units_come_best_first_by_their_exact_chance(table_limit):
    units = [0.1, 0.2, 0.5, 1, 2, 5]
    ranked = quorvex_odds.rank(units, 200, 25, 160, table_limit)
    assert sorted(c.base_unit for c in ranked) == units
    for c in ranked:
        o = exact(c.base_unit, table_limit)
        assert (c.chance, c.expected_gain, c.refused) == (o.won, o.expected_gain, None)
    keys = [(-c.chance, -c.expected_gain) for c in ranked]
    assert keys == sorted(keys)


def test_the_table_limit_changes_the_best():
    assert quorvex_odds.rank([0.1, 0.2, 0.5, 1], 200, 25, 160)[0].base_unit == 1
    assert quorvex_odds.rank([0.1, 0.2, 0.5, 1], 200, 25, 160, table_limit=1)[0].base_unit == 0.5


def test_equal_base_units_keep_the_tables_order():
    ranked = quorvex_odds.rank([1.0, 1, 0.5], 200, 25, 160)
    assert [type(c.base_unit) for c in ranked[:2]] == [float, int]


@pytest.mark.parametrize("base_unit, balance, goal, max_loss, reason", [
    (30, 200, 25, 160, "above the goal"),
    (30, 20, 50, 20, "above the starting balance"),
    (30, 200, 50, 20, "above the loss limit"),
])
def test_a_base_unit_the_plugin_would_not_try_comes_last_with_the_reason(
        base_unit, balance, goal, max_loss, reason):
    ranked = quorvex_odds.rank([base_unit, 0.1], balance, goal, max_loss)
    assert [c.base_unit for c in ranked] == [0.1, base_unit]
    assert (ranked[1].refused, ranked[1].chance, ranked[1].expected_gain) == (reason, 0.0, None)
    assert ranked[1].as_json() == {"base_unit": base_unit, "chance": 0.0, "expected_gain": None,
                                   "refused": reason}


def test_base_units_past_the_chains_limits_keep_the_tables_order_and_say_why():
    # integers past 2**53 hold no exact amount of the chain
    ranked = quorvex_odds.rank([2**53 + 1, 1], 2**60, 2**60, 2**60)
    assert [c.base_unit for c in ranked] == [2**53 + 1, 1]
    assert ranked[0].refused.startswith("base_unit = 9007199254740993 is beyond +-2**53")
    assert "is beyond +-2**53" in ranked[1].refused
    assert all(c.chance == 0.0 and c.odds is None for c in ranked)

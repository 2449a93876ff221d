"""The strategy rule in plain Python: the tests' oracle and the benchmarks' baseline.

This is the rule as the host would run it written directly in Python, with
the host's own arithmetic, rounding and shared generator.
"""

import random


def simulator(base_unit, initial_balance, goal, max_loss):
    balance = round(initial_balance, 2)
    bet_amount = round(20 * base_unit, 2)
    winning_numbers_0 = [0]
    winning_numbers_1 = list(range(13, 19))
    winning_numbers_2 = list(range(19, 37))
    winning_numbers = winning_numbers_0 + winning_numbers_1 + winning_numbers_2
    while balance < initial_balance + goal and balance >= (initial_balance - max_loss) + bet_amount:
        balance = round(balance - bet_amount, 2)
        result = random.randint(0, 36)
        if result in winning_numbers:
            if result in winning_numbers_0:
                balance = round(balance + (36 * bet_amount) / 20, 2)
            elif result in winning_numbers_1:
                balance = round(balance + (6 * bet_amount) / 4, 2)
            elif result in winning_numbers_2:
                balance = round(balance + (28 * bet_amount) / 20, 2)
            bet_amount = round(20 * base_unit, 2)
        else:
            bet_amount = round(2 * bet_amount, 2)
    return "yes" if balance >= initial_balance + goal else "no"


def percentage(base_unit, initial_balance, goal, max_loss, already_checked, simulate=None):
    simulate = simulate or simulator
    if not already_checked:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for _ in range(repetition):
        result += simulate(base_unit, initial_balance, goal, max_loss) == "yes"
    return round((result * 100) / repetition, 2)


def optimal_base_unit(base_units, initial_balance, goal, max_loss, estimate=None):
    estimate = estimate or percentage
    percentages = []
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(estimate(base_unit, initial_balance, goal, max_loss, True))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage

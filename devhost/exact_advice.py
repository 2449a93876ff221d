"""The exact advice for the table, in the words the demo, the page and
`./run odds` print: the exact best base unit for the player's amounts and
table limit (quorvex_odds.rank), the runner-up, and the plug-in's estimate's
pick beside them when it is another, each with its chance of reaching the
goal and its expected gain.
"""

CURRENCY = "EUR"


def money(amount):
    return f"{float(amount):.2f} {CURRENCY}"


def figures(candidate):
    if candidate.refused is not None:
        return f"no exact odds: {candidate.refused}"
    return (f"{candidate.chance:.2%} reach the goal, expected gain "
            f"{candidate.expected_gain:+.2f} {CURRENCY}")


def advice(base_units, balance, goal, max_loss, table_limit=None, estimate_pick=None,
           ranked=None):
    """{"best", "runner_up", "estimate" (candidates as JSON, or None), "lines"}.
    "estimate" is the estimate's pick when it differs from the best. `ranked`
    (quorvex_odds.Candidate, best first) spares the solves when the caller has them."""
    import quorvex_odds  # after the options: --help needs no build

    if ranked is None:
        ranked = quorvex_odds.rank(base_units, balance, goal, max_loss, table_limit)
    answered = [c for c in ranked if c.refused is None]
    where = "for this table limit" if table_limit is not None else "without a table limit"
    best = answered[0] if answered else None
    runner_up = answered[1] if len(answered) > 1 else None
    estimate = None
    if estimate_pick is not None and (best is None or float(estimate_pick) != float(best.base_unit)):
        estimate = next((c for c in ranked if float(c.base_unit) == float(estimate_pick)), None)
    if best is None:
        lines = [f"exact best base unit {where}: none, no base unit of the table has exact odds "
                 f"({'; '.join(f'{c.base_unit:g}: {c.refused}' for c in ranked)})"]
    else:
        lines = [f"exact best base unit {where}: {money(best.base_unit)} ({figures(best)})"]
        if runner_up is not None:
            lines.append(f"  runner-up: {money(runner_up.base_unit)} ({figures(runner_up)})")
    if estimate is not None:
        lines.append(f"  the plug-in's estimate picks {money(estimate.base_unit)}: exactly "
                     f"{figures(estimate)} {where}")
    plain = lambda c: None if c is None else c.as_json()  # noqa: E731
    return {"best": plain(best), "runner_up": plain(runner_up), "estimate": plain(estimate),
            "lines": lines}


MAP_SIZE = 20  # goals x loss limits of the map


def map_axes(base_unit, balance, goal, max_loss, size=MAP_SIZE):
    """(goals, loss limits) of the map about the player's amounts: goals from
    a tenth of the goal (at least one base unit) to twice the goal, loss limits
    from the opening bet (20 base units) to the starting balance, each with
    the player's own amount among them."""
    goals = set(quorvex_spread(max(float(base_unit), goal / 10), 2 * goal, size - 1)) | {goal}
    low = min(20 * float(base_unit), balance)
    losses = set(quorvex_spread(low, balance, size - 1)) | {max_loss}
    return sorted(goals), sorted(losses)


def quorvex_spread(low, high, count):
    import quorvex_odds

    return quorvex_odds.spread(low, high, count)


# The page's map: the most playing states its largest cell may have, so that
# it comes in a second or two and never holds the page's odds for long.
PAGE_MAP_STATES = 20000


def choice_map(base_unit, balance, goal, max_loss, table_limit=None, size=MAP_SIZE,
               progress=None, largest=None):
    """The map's JSON: quorvex_odds.choice_map over map_axes, with the player's
    cell. With `largest`, a map whose largest cell (the top goal, the top loss
    limit) has a chain of more playing states is refused (ValueError) before
    any other cell is solved."""
    import quorvex_odds

    goals, losses = map_axes(base_unit, balance, goal, max_loss, size)
    if largest is not None:
        try:
            quorvex_odds.odds(base_unit, balance, goals[-1], losses[-1], table_limit,
                              state_limit=largest)
        except ValueError as error:
            raise ValueError(f"the map's largest cell (goal {goals[-1]:.2f}, loss limit "
                             f"{losses[-1]:.2f}) is past what the page maps: {error}; "
                             "./run odds --map draws it, with a progress line") from None
    found = quorvex_odds.choice_map(base_unit, balance, goals, losses, table_limit, progress)
    return {**found.as_json(), "goal": goal, "max_loss": max_loss}


def draw_map(figures, path):
    """The map as a PNG: the chance of reaching the goal, and the expected loss,
    per goal (rows) and loss limit (columns); the player's cell ringed."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    goals, losses = figures["goals"], figures["max_losses"]
    nan = float("nan")
    chance = np.array([[nan if v is None else 100 * v for v in row] for row in figures["chance"]])
    loss = np.array([[nan if v is None else v for v in row] for row in figures["expected_loss"]])
    fig, axes = plt.subplots(1, 2, figsize=(13, 5.5), layout="constrained")
    limit = figures["table_limit"]
    where = f"table limit {limit:.2f} {CURRENCY}" if limit is not None else "no table limit"
    fig.suptitle(f"base unit {money(figures['base_unit'])}, starting balance "
                 f"{money(figures['initial_balance'])}, {where}; ringed: goal "
                 f"{money(figures['goal'])}, loss limit {money(figures['max_loss'])}")
    for ax, grid, title, colours in ((axes[0], chance, "chance of reaching the goal (%)", "viridis"),
                                     (axes[1], loss, f"expected loss a play ({CURRENCY})", "magma_r")):
        image = ax.imshow(grid, origin="lower", aspect="auto", cmap=colours,
                          extent=(-0.5, len(losses) - 0.5, -0.5, len(goals) - 0.5))
        fig.colorbar(image, ax=ax, label=title)
        ax.set_title(title)
        step = max(1, len(losses) // 8)
        ax.set_xticks(range(0, len(losses), step), [f"{v:g}" for v in losses[::step]], rotation=45)
        step = max(1, len(goals) // 10)
        ax.set_yticks(range(0, len(goals), step), [f"{v:g}" for v in goals[::step]])
        ax.set_xlabel(f"loss limit ({CURRENCY})")
        ax.set_ylabel(f"goal ({CURRENCY})")
        ax.plot([losses.index(figures["max_loss"])], [goals.index(figures["goal"])], "o",
                mfc="none", mec="white", mew=2, ms=12)
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path

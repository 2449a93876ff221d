"""Exact odds of the Quorvex strategy beside the simulator's estimates.

    ./run odds [--base-unit X] [--balance X] [--goal X] [--max-loss X]
               [--table-limit X] [--json] [--seed N] [--output DIR]

For one base unit, or for every base unit of the virtual table: the exact
chance of reaching the goal (quorvex_odds), the 10000-play estimate of
Quorvex_Percentage (the host's generator seeded with --seed before each)
with the 95% band in which such an estimate falls, the expected gain and
spins of a play and the size of its chain. With --table-limit (the table's
limit for the zero stake, element 0 of max_bets) also the chances of a live
session's outcomes "Won", "Lost", "Table Limit" and "Tied".

--json prints one JSON object per line, a line per base unit, instead of the
table: `won`, `lost`, `tied`, `table_limit` are the outcome chances (0 to 1)
of a live session with the table limit, or without one of Quorvex_Simulator
(then `won` is its chance of "yes"), with `expected_final_balance`,
`expected_gain`, `expected_spins`, `states`; `reach_goal` is the
simulator's chance of "yes" and `estimate`, `band_low`, `band_high` its
estimate and band. Two PNG charts are written to --output: the exact chance
and the estimate with its band per base unit, and the chance against the
goal for one base unit. Bad options and refused amounts: one line on
standard error, exit status 2.
"""

import argparse
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import quorvex_odds  # noqa: E402
from virtual_table import VirtualTable  # noqa: E402

PLAYS = 10000  # behind every Quorvex_Percentage


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


def amount(text):
    """A host int for a whole number written as one, else a float."""
    try:
        return int(text)
    except ValueError:
        return float(text)


def arguments(argv=None):
    parser = OneLineParser(prog="odds", description=__doc__.splitlines()[0])
    parser.add_argument("--base-unit", type=amount, help="one base unit (default: the table's)")
    parser.add_argument("--balance", type=amount, default=1000, help="starting balance")
    parser.add_argument("--goal", type=amount, default=50)
    parser.add_argument("--max-loss", type=amount, default=500)
    parser.add_argument("--table-limit", type=amount, help="the table's limit for the zero stake")
    parser.add_argument("--json", action="store_true", help="one JSON object per base unit")
    parser.add_argument("--seed", type=int, default=2026, help="the generator's seed per estimate")
    parser.add_argument("--output", default=os.path.join(os.path.dirname(HERE), "output", "odds"),
                        help="folder for the two charts")
    return parser.parse_args(argv)


def estimate(base_unit, args):
    import Quorvex  # binds devhost's Rotavo and Live_Graph, found first on sys.path

    random.seed(args.seed)
    return round(Quorvex.Quorvex_Percentage(base_unit, args.balance, args.goal, args.max_loss,
                                            True) * PLAYS / 100) / PLAYS


def row(base_unit, args):
    """The figures of one base unit, as the JSON line has them."""
    simulator = quorvex_odds.odds(base_unit, args.balance, args.goal, args.max_loss)
    shown = simulator
    if args.table_limit is not None:
        shown = quorvex_odds.odds(base_unit, args.balance, args.goal, args.max_loss, args.table_limit)
    low, high = quorvex_odds.estimate_band(simulator.won, PLAYS)
    share = estimate(base_unit, args)
    return {**shown.as_json(), "reach_goal": simulator.won, "estimate": share,
            "band_low": low, "band_high": high, "in_band": low <= share <= high}


def print_table(rows, args):
    limit = "" if args.table_limit is None else f", table limit {args.table_limit} (zero stake)"
    print(f"Quorvex exact odds: balance {args.balance}, goal {args.goal}, "
          f"loss limit {args.max_loss}{limit}")
    print("exact % and the estimate: the simulator's chance of reaching the goal; expected gain, "
          "spins and states: " + ("the simulator's" if args.table_limit is None
                                  else "a live session's, with the table limit"))
    head = (f"{'base unit':>9}  {'exact %':>8}  {'estimate %':>10}  {'95% band of an estimate':>23}"
            f"  {'exp. gain':>10}  {'exp. spins':>10}  {'states':>8}")
    if args.table_limit is not None:
        head += "  | live: " + "  ".join(f"{name} %" for name in quorvex_odds.OUTCOMES)
    print(head)
    for r in rows:
        band = f"{100 * r['band_low']:6.2f} .. {100 * r['band_high']:6.2f}"
        line = (f"{r['base_unit']:>9}  {100 * r['reach_goal']:8.3f}  {100 * r['estimate']:10.2f}  "
                f"{band:>16} {'in ' if r['in_band'] else 'OUT'}    {r['expected_gain']:10.2f}  "
                f"{r['expected_spins']:10.2f}  {r['states']:8d}")
        if args.table_limit is not None:
            line += "  |       " + "  ".join(
                f"{100 * r[key]:{len(name) + 2}.3f}"
                for key, name in zip(("won", "lost", "table_limit", "tied"), quorvex_odds.OUTCOMES))
        print(line)


def goals_for(goal, base_unit):
    """About forty goals from one base unit up to twice the goal."""
    top = max(2 * goal, 2 * base_unit)
    step = max(base_unit, top / 40)
    return [round(base_unit + i * step, 2) for i in range(int((top - base_unit) / step) + 1)]


def draw_charts(rows, args):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    os.makedirs(args.output, exist_ok=True)
    paths = []

    fig, (ax, gap) = plt.subplots(2, 1, figsize=(8, 6.5), sharex=True,
                                  gridspec_kw={"height_ratios": [2, 1]})
    x = range(len(rows))
    exact = [100 * r["reach_goal"] for r in rows]
    below = [100 * (r["reach_goal"] - r["band_low"]) for r in rows]
    above = [100 * (r["band_high"] - r["reach_goal"]) for r in rows]
    band = "95% band of a 10000-play estimate"
    ax.errorbar(x, exact, yerr=[below, above], fmt="none", ecolor="tab:gray", capsize=8, label=band)
    ax.plot(x, exact, "D", color="tab:blue", label="exact chance")
    ax.plot(x, [100 * r["estimate"] for r in rows], "o", color="tab:orange", mfc="none",
            label="estimate (Quorvex_Percentage)")
    if args.table_limit is not None:
        ax.plot(x, [100 * r["won"] for r in rows], "s", color="tab:red",
                label=f"live Won, table limit {args.table_limit}")
    ax.set_ylabel("chance of reaching the goal (%)")
    ax.set_title(f"balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}")
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small")
    # The estimates' noise at its own scale: estimate less exact chance.
    gap.errorbar(x, [0] * len(rows), yerr=[below, above], fmt="none", ecolor="tab:gray", capsize=8)
    gap.axhline(0, color="tab:blue", lw=0.8)
    gap.plot(x, [100 * (r["estimate"] - r["reach_goal"]) for r in rows], "o", color="tab:orange",
             mfc="none")
    gap.set_ylabel("estimate - exact\n(points)")
    gap.set_xticks(list(x), [str(r["base_unit"]) for r in rows])
    gap.set_xlabel("base unit")
    gap.grid(alpha=0.3)
    fig.tight_layout()
    paths.append(os.path.join(args.output, "odds_by_base_unit.png"))
    fig.savefig(paths[-1], dpi=110)
    plt.close(fig)

    best = max(rows, key=lambda r: r["reach_goal"])["base_unit"] if args.base_unit is None else args.base_unit
    goals = goals_for(args.goal, best)
    fig, ax = plt.subplots(figsize=(8, 4.5))
    ax.plot(goals, [100 * quorvex_odds.odds(best, args.balance, g, args.max_loss).won for g in goals],
            ".-", color="tab:blue", label="exact chance (simulator)")
    if args.table_limit is not None:
        ax.plot(goals, [100 * quorvex_odds.odds(best, args.balance, g, args.max_loss, args.table_limit).won
                        for g in goals], ".--", color="tab:red",
                label=f"live Won, table limit {args.table_limit}")
    ax.axvline(args.goal, color="tab:gray", lw=0.8, ls=":")
    ax.set_xlabel("goal")
    ax.set_ylabel("chance of reaching the goal (%)")
    ax.set_title(f"base unit {best}, balance {args.balance}, loss limit {args.max_loss}")
    ax.set_ylim(0, 100)
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small")
    fig.tight_layout()
    paths.append(os.path.join(args.output, "odds_by_goal.png"))
    fig.savefig(paths[-1], dpi=110)
    plt.close(fig)
    return paths


def main(argv=None):
    args = arguments(argv)
    base_units = [args.base_unit] if args.base_unit is not None else VirtualTable().base_units
    try:
        rows = [row(base_unit, args) for base_unit in base_units]
    except (ValueError, TypeError) as refused:
        print(f"odds: error: {refused}", file=sys.stderr)
        return 2
    if args.json:
        for r in rows:
            print(json.dumps(r))
    else:
        print_table(rows, args)
    for path in draw_charts(rows, args):
        if not args.json:
            print("chart:", os.path.abspath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())

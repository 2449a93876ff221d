"""Exact odds of the Quorvex strategy beside the simulator's estimates.

    ./run odds [--base-unit X] [--balance X] [--goal X] [--max-loss X]
               [--table-limit X] [--json] [--charts] [--map] [--seed N] [--output DIR]

For one base unit, or for every base unit of the virtual table: the exact
chance of reaching the goal (quorvex_odds), the 10000-play estimate of
Quorvex_Percentage (the host's generator seeded with --seed before each)
with the 95% band in which such an estimate falls, the expected gain and
spins of a play and the size of its chain. With --table-limit (the table's
limit for the zero stake, element 0 of max_bets) also the chances of a live
session's outcomes "Won", "Lost", "Table Limit" and "Tied". A base unit
whose chain is past one of quorvex_odds' limits gets a row that says which,
with its estimate; the others are answered.

After the rows: the exact best base unit (for the table limit, when given)
with the runner-up and the expected gain of each; --map adds the map of the
choices (the chance and the expected loss over goals x loss limits).

--json prints one JSON object per line, a line per base unit, instead of the
table (see the epilog of --help for the keys), and draws the charts only
with --charts. Options are checked before any work: a bad one gives one
line on standard error and exit status 2; Ctrl+C gives one line and 130.
"""

import argparse
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import exact_advice  # noqa: E402  (devhost's)
import options  # noqa: E402
from virtual_table import BASE_UNITS  # noqa: E402

PROG = "./run odds"
PLAYS = 10000  # behind every Quorvex_Percentage
OUTCOME_KEYS = ("won", "lost", "table_limit", "tied")
OUTCOME_NAMES = ("Won", "Lost", "Table Limit", "Tied")
LIVE_COLUMNS = "  | live: "
SHOWN_UNITS = ", ".join(f"{unit:g}" for unit in BASE_UNITS)

EPILOG = f"""\
the goal and the loss limit are relative to the starting balance, as for
the plug-in: a play stops once the balance reaches balance + goal, and
places a bet only if losing it keeps the balance at or above
balance - max-loss.

{options.AMOUNTS_HELP}

--json keys: base_unit, initial_balance, goal, max_loss, max_bet (the table
limit or null); won, lost, tied, table_limit: the outcome chances from 0 to 1
(of a live session with the table limit; without one, of Quorvex_Simulator,
and won is its chance of "yes"); expected_final_balance, expected_gain,
expected_spins, states (playing states), ends; reach_goal (the simulator's
chance of "yes"), estimate, band_low, band_high, in_band. A base unit whose
chain is past a limit has "refused" (the reason) and its estimate instead of
the exact figures. exact_rank: where the base unit ranks by the exact chance
of "Won" (1: the exact best), null for one without exact odds or one the
plug-in would not try (above the goal, the balance or the loss limit).

charts (PNG, in the output folder): odds_by_base_unit.png, the exact chance
and the estimate with its band per base unit; odds_by_goal.png, the chance
against the goal for the best base unit (or the one given)."""

LEGEND = """\
  base unit     the base unit; the opening bet is 20 base units
  exact %       the exact chance that a play of the simulator (no table limit) reaches the goal
  estimate %    Quorvex_Percentage: the share of its 10000 simulated plays that reached the goal
  95% band      where such an estimate falls 95% of the time about the exact chance; in or OUT:
                where this estimate fell
  exp. gain     expected final balance less the starting balance (negative: a loss a play)
  exp. spins    expected number of spins a play lasts
  states        the chain's playing states: the (balance, bet) pairs a play can reach"""
LIVE_LEGEND = """\
  live: Won % .. Tied %
                a live session with the table limit: its chance of ending Won, Lost, Table
                Limit or Tied"""


def parser():
    p = options.Parser(prog=PROG, description=__doc__.splitlines()[0], epilog=EPILOG,
                       formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--base-unit", metavar="X",
                   help=f"one base unit, above 0 (default: each of the virtual table's, "
                        f"{SHOWN_UNITS})")
    options.add_play_amounts(p, balance=1000, goal=50, max_loss=500)
    p.add_argument("--table-limit", metavar="X",
                   help="the table's limit for the zero stake (element 0 of max_bets), above 0: "
                        "adds a live session's outcome chances (default: none, the simulator's "
                        "rule alone)")
    p.add_argument("--json", action="store_true",
                   help="one JSON object per line, a line per base unit, instead of the table "
                        "(default: the table)")
    p.add_argument("--charts", action=argparse.BooleanOptionalAction, default=None,
                   help="draw the two charts (default: drawn with the table, not with --json)")
    p.add_argument("--map", action="store_true",
                   help="also the map of the choices for the base unit given (else the exact "
                        "best): the exact chance of reaching the goal and the expected loss over "
                        "20 goals x 20 loss limits, as choice_map.png and choice_map.json in the "
                        "output folder (default: no map)")
    p.add_argument("--seed", default="2026", metavar="N",
                   help="the host generator's seed before each estimate, a whole number "
                        "(default %(default)s)")
    p.add_argument("--output", default=os.path.join(os.path.dirname(HERE), "output", "odds"),
                   metavar="DIR",
                   help="folder for the charts, made if missing; tried before any work when "
                        "charts are drawn (default output/odds in the project)")
    return p


def checked(args):
    """The options as amounts and counts; the output folder tried when charts
    are drawn. Raises options.Refused, with nothing computed or written."""
    if args.base_unit is not None:
        args.base_unit = options.base_unit(args.base_unit)
    args.balance, args.goal, args.max_loss = options.play_amounts(args.balance, args.goal,
                                                                  args.max_loss)
    if args.table_limit is not None:
        args.table_limit = options.table_limit(args.table_limit)
    args.seed = options.whole_number(args.seed, "--seed")
    if args.charts is None:
        args.charts = not args.json
    if args.charts or args.map:
        args.output = options.output_folder(args.output)
    return args


def arguments(argv=None):
    return options.parse(parser(), checked, argv)


def estimate(base_unit, args):
    import Quorvex  # binds devhost's Rotavo and Live_Graph, found first on sys.path

    random.seed(args.seed)
    return round(Quorvex.Quorvex_Percentage(base_unit, args.balance, args.goal, args.max_loss,
                                            True) * PLAYS / 100) / PLAYS


def exact(base_unit, goal, args, table_limit=None):
    """quorvex_odds' figures of one play as the JSON line has them (the one
    place that reads its results). Raises ValueError or TypeError with
    quorvex_odds' one line when the chain is past a limit."""
    import quorvex_odds

    return quorvex_odds.odds(base_unit, args.balance, goal, args.max_loss, table_limit).as_json()


def row(base_unit, args):
    """The figures of one base unit, as the JSON line has them."""
    import quorvex_odds

    chain = "the simulator's chain"
    try:
        simulator = exact(base_unit, args.goal, args)
        chain = "the live session's chain"
        shown = simulator if args.table_limit is None else \
            exact(base_unit, args.goal, args, args.table_limit)
    except (ValueError, TypeError) as refused:
        return {"base_unit": base_unit, "initial_balance": args.balance, "goal": args.goal,
                "max_loss": args.max_loss, "max_bet": args.table_limit,
                "refused": f"{chain}: {refused}", "estimate": estimate(base_unit, args)}
    low, high = quorvex_odds.estimate_band(simulator["won"], PLAYS)
    share = estimate(base_unit, args)
    return {**shown, "reach_goal": simulator["won"], "estimate": share,
            "band_low": low, "band_high": high, "in_band": low <= share <= high}


def live_width(name):
    """The width of a live outcome's column: its name, or 100.000."""
    return max(len(name) + 2, 7)


def print_header(args):
    live = args.table_limit is not None
    limit = f"table limit {args.table_limit:.2f} (zero stake)" if live else "no table limit"
    print(f"Quorvex exact odds: balance {args.balance:.2f}, goal {args.goal:.2f} (goal line "
          f"{args.balance + args.goal:.2f}), loss limit {args.max_loss:.2f} (loss-limit line "
          f"{args.balance - args.max_loss:.2f}), {limit}; estimates with seed {args.seed}")
    print("exp. gain, exp. spins and states: " + (
        "of a live session, with the table limit" if live else "of the simulator's play"))
    print(LEGEND)
    if live:
        print(LIVE_LEGEND)
    head = (f"{'base unit':>9}  {'exact %':>8}  {'estimate %':>10}  {'95% band':>20}"
            f"  {'exp. gain':>10}  {'exp. spins':>10}  {'states':>8}")
    if live:
        head += LIVE_COLUMNS + "  ".join(f"{name + ' %':>{live_width(name)}}" for name in OUTCOME_NAMES)
    print(head, flush=True)


def print_row(r, args):
    if "refused" in r:
        print(f"{r['base_unit']:>9}  {'-':>8}  {100 * r['estimate']:10.2f}  no exact odds: "
              f"{r['refused']}", flush=True)
        return
    band = f"{100 * r['band_low']:6.2f} .. {100 * r['band_high']:6.2f}"
    line = (f"{r['base_unit']:>9}  {100 * r['reach_goal']:8.3f}  {100 * r['estimate']:10.2f}  "
            f"{band:>16} {'in ' if r['in_band'] else 'OUT'}  {r['expected_gain']:10.2f}  "
            f"{r['expected_spins']:10.2f}  {r['states']:8d}")
    if args.table_limit is not None:
        line += " " * len(LIVE_COLUMNS) + "  ".join(
            f"{100 * r[key]:{live_width(name)}.3f}" for key, name in zip(OUTCOME_KEYS, OUTCOME_NAMES))
    print(line, flush=True)


def goals_for(goal, base_unit):
    """About forty goals from one base unit up to twice the goal."""
    top = max(2 * goal, 2 * base_unit)
    step = max(base_unit, top / 40)
    return [round(base_unit + i * step, 2) for i in range(int((top - base_unit) / step) + 1)]


def chance_by_goal(base_unit, goals, args, table_limit=None):
    """The exact chance of reaching each goal, in percent; nan where the chain is past a limit."""
    chances = []
    for goal in goals:
        try:
            chances.append(100 * exact(base_unit, goal, args, table_limit)["won"])
        except (ValueError, TypeError):
            chances.append(float("nan"))
    return chances


def draw_charts(rows, args):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    paths = []
    answered = [r for r in rows if "refused" not in r]
    if answered:
        fig, (ax, gap) = plt.subplots(2, 1, figsize=(8, 6.5), sharex=True,
                                      gridspec_kw={"height_ratios": [2, 1]})
        x = range(len(answered))
        exact_chance = [100 * r["reach_goal"] for r in answered]
        below = [100 * (r["reach_goal"] - r["band_low"]) for r in answered]
        above = [100 * (r["band_high"] - r["reach_goal"]) for r in answered]
        band = "95% band of a 10000-play estimate"
        ax.errorbar(x, exact_chance, yerr=[below, above], fmt="none", ecolor="tab:gray", capsize=8,
                    label=band)
        ax.plot(x, exact_chance, "D", color="tab:blue", label="exact chance")
        ax.plot(x, [100 * r["estimate"] for r in answered], "o", color="tab:orange", mfc="none",
                label="estimate (Quorvex_Percentage)")
        if args.table_limit is not None:
            ax.plot(x, [100 * r["won"] for r in answered], "s", color="tab:red",
                    label=f"live Won, table limit {args.table_limit:.2f}")
        ax.set_ylabel("chance of reaching the goal (%)")
        ax.set_title(f"balance {args.balance:.2f}, goal {args.goal:.2f}, loss limit "
                     f"{args.max_loss:.2f}")
        ax.grid(alpha=0.3)
        ax.legend(fontsize="small")
        # The estimates' noise at its own scale: estimate less exact chance.
        gap.errorbar(x, [0] * len(answered), yerr=[below, above], fmt="none", ecolor="tab:gray",
                     capsize=8)
        gap.axhline(0, color="tab:blue", lw=0.8)
        gap.plot(x, [100 * (r["estimate"] - r["reach_goal"]) for r in answered], "o",
                 color="tab:orange", mfc="none")
        gap.set_ylabel("estimate - exact\n(points)")
        gap.set_xticks(list(x), [str(r["base_unit"]) for r in answered])
        missing = [str(r["base_unit"]) for r in rows if "refused" in r]
        gap.set_xlabel("base unit" + (f" (no exact odds for {', '.join(missing)}: the chain is past "
                                      "a limit)" if missing else ""))
        gap.grid(alpha=0.3)
        fig.tight_layout()
        paths.append(os.path.join(args.output, "odds_by_base_unit.png"))
        fig.savefig(paths[-1], dpi=110)
        plt.close(fig)

    if args.base_unit is not None:
        best = args.base_unit
    elif answered:
        best = max(answered, key=lambda r: r["reach_goal"])["base_unit"]
    else:
        return paths
    goals = goals_for(args.goal, best)
    fig, ax = plt.subplots(figsize=(8, 4.5))
    ax.plot(goals, chance_by_goal(best, goals, args), ".-", color="tab:blue",
            label="exact chance (simulator)")
    if args.table_limit is not None:
        ax.plot(goals, chance_by_goal(best, goals, args, args.table_limit), ".--", color="tab:red",
                label=f"live Won, table limit {args.table_limit:.2f}")
    ax.axvline(args.goal, color="tab:gray", lw=0.8, ls=":")
    ax.set_xlabel("goal")
    ax.set_ylabel("chance of reaching the goal (%)")
    ax.set_title(f"base unit {best}, balance {args.balance:.2f}, loss limit {args.max_loss:.2f}")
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
    base_units = [args.base_unit] if args.base_unit is not None else list(BASE_UNITS)
    if not args.json:
        print_header(args)
    rows = []
    for base_unit in base_units:
        rows.append(row(base_unit, args))
        if not args.json:
            print_row(rows[-1], args)
    said = sys.stderr if args.json else sys.stdout
    if args.json:
        # each line says where its base unit ranks exactly (1: the best), so the lines wait for all
        places = {id(r): n for n, r in enumerate(ranked_rows(rows, args), start=1)}
        for r in rows:
            print(json.dumps({**r, "exact_rank": places.get(id(r))}), flush=True)
    picked = advice(rows, args)
    if not args.json:
        for line in picked["lines"]:
            print(line)
    if args.charts:
        for path in draw_charts(rows, args):
            print("chart:", path, file=said)
    if args.map:
        # the base unit given, else the exact best, else (none answered) the table's first
        unit = args.base_unit if args.base_unit is not None else \
            (picked["best"] or {"base_unit": base_units[0]})["base_unit"]
        for path in write_map(unit, args):
            print("map:", path, file=said)
    return 0


def ranked_rows(rows, args):
    """The answered rows the plug-in would try, best first by the exact chance
    of "Won" (with the table limit when given), then by expected gain, then
    in the table's order, as quorvex_odds.rank orders them."""
    tried = [r for r in rows
             if "refused" not in r and quorvex_odds_not_tried(r["base_unit"], args) is None]
    return sorted(tried, key=lambda r: (-r["won"], -r["expected_gain"]))


def advice(rows, args):
    """The exact advice from the rows' own figures; the estimate's pick is the
    base unit with the best estimate, as Quorvex_Optimal_Base_Unit picks."""
    import quorvex_odds

    candidates = []
    for r in rows:
        reason = r.get("refused") or quorvex_odds_not_tried(r["base_unit"], args)
        candidates.append(quorvex_odds.Candidate(r["base_unit"], 0.0, None, reason) if reason else
                          quorvex_odds.Candidate(r["base_unit"], r["won"], r["expected_gain"]))
    tried = [r for r in rows if quorvex_odds_not_tried(r["base_unit"], args) is None]
    pick = max(tried, key=lambda r: r["estimate"])["base_unit"] if len(tried) > 1 else None
    return exact_advice.advice([r["base_unit"] for r in rows], args.balance, args.goal,
                               args.max_loss, args.table_limit, estimate_pick=pick,
                               ranked=quorvex_odds.advice.ordered(candidates))


def quorvex_odds_not_tried(base_unit, args):
    import quorvex_odds.advice

    return quorvex_odds.advice.not_tried(base_unit, args.balance, args.goal, args.max_loss)


def write_map(base_unit, args):
    """choice_map.json and choice_map.png of one base unit; a progress line on
    standard error for each row once the map turns out to take a while."""
    import time

    began = time.perf_counter()

    def progress(done, total):
        if time.perf_counter() - began > 1.0:
            print(f"map: {done} of {total} goals done", file=sys.stderr, flush=True)

    figures = exact_advice.choice_map(base_unit, args.balance, args.goal, args.max_loss,
                                      args.table_limit, progress=progress)
    paths = [os.path.join(args.output, "choice_map.json"), os.path.join(args.output, "choice_map.png")]
    with open(paths[0], "w") as f:
        json.dump(figures, f)
    exact_advice.draw_map(figures, paths[1])
    return paths


if __name__ == "__main__":
    sys.exit(options.run(main, PROG))

"""One live Quorvex session on the virtual table, at full speed.

The strategy module plays against devhost's stand-ins for the host's
modules: the virtual table (Rotavo.py) and the PNG live graph
(Live_Graph.py). A virtual clock takes the place of time.sleep and
time.time, so the table's 35-second spins pass at once. The variant reaches
the session as the host's front end hands it over: through form_data.txt in
a user data folder under the output folder.

Prints one line per settled spin (spin, number, bet, balance), the session
record and what its outcome means, the paths of the graph and the report
e-mail, and the optimal base unit for the table. Exits with status 1 when
the table reported a mismatch between its chips and the bet layout, or its
bookkeeping disagrees with the session's final balance.

The options are checked before anything is played or written: a bad one is
refused with one line on standard error and exit status 2.
"""

import argparse
import json
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import exact_advice  # noqa: E402  (devhost's)
import options  # noqa: E402
from virtual_table import BASE_UNITS, two_decimals  # noqa: E402

PROG = "./run demo"
CURRENCY = "EUR"
OPTIONS = {"low": "Quorvex on Low", "high": "Quorvex on High"}
TAKEN = ", ".join(f"{unit:g}" for unit in BASE_UNITS)
PLAYS = 10000  # behind every Quorvex_Percentage

EPILOG = f"""\
amounts are in {CURRENCY}; the goal and the loss limit are relative to the
starting balance: play stops once the balance reaches the goal line,
balance + goal, and a bet is placed only if losing it keeps the balance at
or above the loss-limit line, balance - max-loss.

{options.AMOUNTS_HELP}

after the session: the optimal base unit for the table by the plug-in's own
estimate (Quorvex_Optimal_Base_Unit: {PLAYS} simulated plays per base unit,
without a table limit; the host's generator seeded with --seed first, so a
run repeats), that base unit's exact chance of reaching the goal, without a
table limit and with the session's, and the exact best base unit for this
table limit with the runner-up and the expected gain of each. A loss limit far above
the base units makes a simulated play long: the advice may then take hours
(Ctrl+C ends the demo).

written to the output folder: live_graph_NNN.png (the balance after each
spin, the bets, the goal, loss-limit and table-limit lines),
balance_curve_NNN.csv, sessions.csv (one line per session), report_NNN.eml
(the report e-mail) and appdata/ (the user data folder with the settings
file). Ctrl+C ends the demo (exit status 130)."""


def parser():
    p = options.Parser(prog=PROG, description=__doc__.splitlines()[0], epilog=EPILOG,
                       formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--seed", default="7", metavar="N",
                   help="seed of the table's wheel, a whole number; the same seed plays the same "
                        "numbers (default %(default)s)")
    p.add_argument("--variant", choices=sorted(OPTIONS), default="high",
                   help="the variant the front end hands over: low bets on 0, the six-line "
                        "19-24 and the first half 1-18; high on 0, the six-line 13-18 and the "
                        "second half 19-36 (default %(default)s)")
    p.add_argument("--base-unit", default="0.5", metavar="X",
                   help=f"the base unit, one of the table's {TAKEN} {CURRENCY}; the opening "
                        "bet is 20 base units, and again after every hit (default %(default)s)")
    options.add_play_amounts(p, balance=200, goal=25, max_loss=160)
    p.add_argument("--table-limit", default="100", metavar="X",
                   help="the most the table takes on one number, above 0; a bet whose zero "
                        "stake (1/20 of it) would be more ends the session as Table Limit "
                        "(default %(default)s)")
    p.add_argument("--output", default=os.path.join(os.path.dirname(HERE), "output", "demo"),
                   metavar="DIR",
                   help="folder for the graph, the CSV files and the e-mail, made if missing "
                        "(default output/demo in the project)")
    return p


def checked(args):
    """The options as the session takes them: amounts as host numbers (whole
    ones as host ints, as a host passes them), the output folder tried.
    Raises options.Refused, with nothing played or written."""
    args.seed = options.whole_number(args.seed, "--seed")
    args.base_unit = options.base_unit(args.base_unit, "--base-unit", offered=BASE_UNITS)
    args.balance, args.goal, args.max_loss = options.play_amounts(args.balance, args.goal,
                                                                  args.max_loss)
    args.table_limit = options.table_limit(args.table_limit)
    args.output = options.output_folder(args.output)
    return args


def arguments(argv=None):
    return options.parse(parser(), checked, argv)


def hand_over_settings(folder, variant):
    """Writes the front end's form_data.txt in a user data folder of the demo's own."""
    appdata = os.path.join(folder, "appdata")
    os.environ["APPDATA"] = appdata
    settings = os.path.join(appdata, "Brisquel_Roulette")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "form_data.txt"), "w") as f:
        json.dump({"option_menu_strategy": "Quorvex", "option_menu_quorvex": OPTIONS[variant]}, f)


def print_spin(spin, seen):
    print(f"spin {spin:3d}  number {seen.number:2d}  bet {seen.bet / 100:8.2f} {CURRENCY}  "
          f"balance {seen.account / 100:9.2f} {CURRENCY}")


def money(value):
    return f"{two_decimals(value)} {CURRENCY}"


def goal_line(args):
    return f"goal line {money(args.balance + args.goal)} = {two_decimals(args.balance)} + " \
           f"{two_decimals(args.goal)}"


def loss_limit_line(args):
    return f"loss-limit line {money(args.balance - args.max_loss)} = " \
           f"{two_decimals(args.balance)} - {two_decimals(args.max_loss)}"


def meaning(outcome, args, table):
    """One line on why the session ended as it did."""
    next_bet = table.expected_bet
    return {
        "Won": f"the balance reached the {goal_line(args)}",
        "Lost": f"the next bet, {money(next_bet)}, could not be lost without going below the "
                f"{loss_limit_line(args)}",
        "Table Limit": f"the next bet, {money(next_bet)}, would put {money(next_bet / 20)} on "
                       f"number 0, more than the table limit of {money(args.table_limit)}",
        "Tied": "play ended on the loss-limit side with the balance back at the starting "
                "balance (e.g. a loss limit below the opening bet)",
    }.get(outcome, "an outcome the demo does not know")


def exact_chances(base_unit, args):
    """The line of the base unit's exact chances of reaching the goal, without
    a table limit (the simulator's) and with the session's (a live session's)."""
    import quorvex_odds

    try:
        free = quorvex_odds.odds(base_unit, args.balance, args.goal, args.max_loss)
        limited = quorvex_odds.odds(base_unit, args.balance, args.goal, args.max_loss,
                                    table_limit=args.table_limit)
    except ValueError as refused:
        return f"exact chance of reaching the goal with {money(base_unit)}: not computed ({refused})"
    return (f"exact chance of reaching the goal with {money(base_unit)}: {free.won:.2%} without a "
            f"table limit, {limited.won:.2%} with this session's table limit of "
            f"{money(args.table_limit)}")


def main(argv=None):
    args = arguments(argv)
    import Live_Graph  # devhost's, found first on sys.path
    import virtual_host
    from virtual_clock import VirtualClock

    hand_over_settings(args.output, args.variant)
    table = virtual_host.set_up(seed=args.seed, variant=args.variant, base_unit=args.base_unit,
                                balance=args.balance, goal=args.goal, max_loss=args.max_loss,
                                table_limit=args.table_limit, output=args.output,
                                light_answers=1, report=print_spin)

    import Quorvex  # binds devhost's Rotavo and Live_Graph

    clock = VirtualClock()
    began = time.perf_counter()
    print(f"{OPTIONS[args.variant]}: {table.casino}, {table.table}, seed {args.seed}, base unit "
          f"{money(args.base_unit)}, balance {money(args.balance)}, goal {money(args.goal)} "
          f"({goal_line(args)}), loss limit {money(args.max_loss)} ({loss_limit_line(args)}), "
          f"table limit {money(args.table_limit)} on one number")
    with clock.install():
        Quorvex.Quorvex_Strategy(table.casino, table.table, table.currency, args.base_unit,
                                 args.balance, args.goal, args.max_loss, 0, "player@example.invalid",
                                 "demo", True)
    played = time.perf_counter() - began
    if table.events and table.events[0][0] == "mute":
        spoken = [at for name, at in table.events if name == "speak_message"]
        print(f"(the table was a light table at first: the session muted it, spoke its message "
              f"{len(spoken)} times, {spoken[-1] - spoken[0]:.0f} s apart, and waited)")

    record = table.records[-1]
    print("session record:", ", ".join(f"{name}={value}" for name, value in
                                       zip(table.RECORD_FIELDS, table.shown_record(record))))
    print(f"outcome {record[7]}: {meaning(record[7], args, table)}")
    print(f"table's bookkeeping: {money(table.balance)}; session's final balance: "
          f"{money(record[6])}")
    print(f"played {table.read} spins, {clock.slept:.0f} s on the virtual clock, "
          f"{played:.2f} s of real time")
    print("live graph:", os.path.abspath(Live_Graph.graphs[-1].path))
    print("report e-mail:", os.path.abspath(table.email_paths[-1]))
    print("balance curve and session record:", ", ".join(
        os.path.abspath(p) for p in (table.csv_paths[-1], os.path.join(args.output, "sessions.csv"))))

    # The host's shared generator, seeded: the estimate repeats run after run.
    random.seed(args.seed)
    base_unit, percentage = Quorvex.Quorvex_Optimal_Base_Unit(
        table.casino, table.table, table.currency, args.balance, args.goal, args.max_loss)
    if all(unit > min(args.goal, args.balance, args.max_loss) for unit in BASE_UNITS):
        print(f"the plug-in's estimate of the optimal base unit: {money(base_unit)}, the first the "
              "table offers: every one is above the goal, the balance or the loss limit, so none "
              "was simulated")
    else:
        print(f"the plug-in's estimate of the optimal base unit: {money(base_unit)} "
              f"({percentage:.2f}% of {PLAYS} simulated sessions reach the goal, host generator "
              f"seeded with {args.seed}; the simulator plays without a table limit)")
    print(exact_chances(base_unit, args))
    for line in exact_advice.advice(BASE_UNITS, args.balance, args.goal, args.max_loss,
                                    args.table_limit, estimate_pick=base_unit)["lines"]:
        print(line)

    agree = round(100 * record[6]) == table.account
    if table.problems or not agree:
        print(f"the virtual table found {len(table.problems)} problem(s); bookkeeping "
              f"{'agrees' if agree else 'DISAGREES'}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(options.run(main, PROG))

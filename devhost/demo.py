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
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import Live_Graph  # noqa: E402  (devhost's, found first on sys.path)
import Rotavo  # noqa: E402
import quorvex_odds  # noqa: E402
from virtual_clock import VirtualClock  # noqa: E402
from virtual_table import BASE_UNITS, VirtualTable, cents, two_decimals  # noqa: E402

PROG = "./run demo"
CURRENCY = "EUR"
OPTIONS = {"low": "Quorvex on Low", "high": "Quorvex on High"}
TAKEN = ", ".join(f"{unit:g}" for unit in BASE_UNITS)

EPILOG = f"""\
amounts are in {CURRENCY}; the goal and the loss limit are relative to the
starting balance: play stops once the balance reaches balance + goal, and a
bet is placed only if losing it keeps the balance at or above
balance - max-loss.

written to the output folder: live_graph_NNN.png (the balance after each
spin, the bets, the goal and loss-limit lines), balance_curve_NNN.csv,
sessions.csv (one line per session), report_NNN.eml (the report e-mail)
and appdata/ (the user data folder with the settings file)."""


class Refused(Exception):
    """An option the demo will not play with; the text says why, in one line."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def amount(text):
    """A finite number of the currency, for argparse."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite amount: {text!r}")
    return value


def parser():
    p = Parser(prog=PROG, description=__doc__.splitlines()[0], epilog=EPILOG,
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--seed", type=int, default=7, metavar="N",
                   help="seed of the table's wheel; the same seed plays the same numbers "
                        "(default %(default)s)")
    p.add_argument("--variant", choices=sorted(OPTIONS), default="high",
                   help="the variant the front end hands over: low bets on 0, the six-line "
                        "19-24 and the first half 1-18; high on 0, the six-line 13-18 and the "
                        "second half 19-36 (default %(default)s)")
    p.add_argument("--base-unit", type=amount, default=0.5, metavar="X",
                   help=f"the base unit, one of the table's {TAKEN} {CURRENCY}; the opening "
                        "bet is 20 base units, and again after every hit (default %(default)s)")
    p.add_argument("--balance", type=amount, default=200, metavar="X",
                   help="starting balance, not negative (default %(default)s)")
    p.add_argument("--goal", type=amount, default=25, metavar="X",
                   help="profit to reach, above 0: the session is Won at balance + goal "
                        "(default %(default)s)")
    p.add_argument("--max-loss", type=amount, default=160, metavar="X",
                   help="loss limit, above 0 and at most the balance: no bet is placed that "
                        "could take the balance below balance - max-loss (default %(default)s)")
    p.add_argument("--table-limit", type=amount, default=100, metavar="X",
                   help="the most the table takes on one number, above 0; a bet whose zero "
                        "stake (1/20 of it) would be more ends the session as Table Limit "
                        "(default %(default)s)")
    p.add_argument("--output", default=os.path.join(os.path.dirname(HERE), "output", "demo"),
                   metavar="DIR",
                   help="folder for the graph, the CSV files and the e-mail, made if missing "
                        "(default output/demo in the project)")
    return p


def check_amounts(args):
    """Raises Refused for amounts that cannot make a session worth playing."""
    if args.balance < 0:
        raise Refused(f"--balance {args.balance:g}: the starting balance cannot be negative")
    if args.goal <= 0:
        raise Refused(f"--goal {args.goal:g}: the goal must be above 0, or the session would "
                      "end at once (the balance already stands at balance + goal)")
    if args.max_loss <= 0:
        raise Refused(f"--max-loss {args.max_loss:g}: the loss limit must be above 0, or the "
                      "session would end at once (no bet may be lost)")
    if args.max_loss > args.balance:
        raise Refused(f"--max-loss {args.max_loss:g}: the loss limit cannot be more than the "
                      f"starting balance {args.balance:g}, as the table takes no bet the "
                      "player cannot pay")
    if all(cents(args.base_unit) != cents(unit) for unit in BASE_UNITS):
        raise Refused(f"--base-unit {args.base_unit:g}: the virtual table takes the base units "
                      f"{TAKEN} {CURRENCY}")
    if args.table_limit <= 0:
        raise Refused(f"--table-limit {args.table_limit:g}: the table limit must be above 0, "
                      "or the session would end at once")


def check_output(folder):
    """Makes the folder and writes a file there, so that a folder the session
    could not write is refused before anything is played. Raises Refused,
    leaving no folder behind that it made."""
    made = []
    probe = os.path.join(folder, ".demo-write-check")
    try:
        missing = os.path.abspath(folder)
        while not os.path.exists(missing):
            made.append(missing)
            missing = os.path.dirname(missing)
        os.makedirs(folder, exist_ok=True)
        with open(probe, "w") as f:
            f.write("")
        os.remove(probe)
    except OSError as error:
        for path in made:  # deepest first
            try:
                os.rmdir(path)
            except OSError:
                pass
        raise Refused(f"--output {folder}: the folder cannot be written "
                      f"({error.strerror or error})") from None


def arguments(argv=None):
    """The checked options; whole amounts become host integers, as a host passes them."""
    p = parser()
    args = p.parse_args(argv)
    try:
        check_amounts(args)
        check_output(args.output)
    except Refused as refusal:
        p.exit(2, f"{p.prog}: error: {refusal}\n")
    for name in ("base_unit", "balance", "goal", "max_loss", "table_limit"):
        value = getattr(args, name)
        if value == int(value):
            setattr(args, name, int(value))
    return args


def hand_over_settings(folder, variant):
    """Writes the front end's form_data.txt in a user data folder of the demo's own."""
    appdata = os.path.join(folder, "appdata")
    os.environ["APPDATA"] = appdata
    settings = os.path.join(appdata, "Brisquel_Roulette")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "form_data.txt"), "w") as f:
        json.dump({"option_menu_strategy": "Quorvex", "option_menu_quorvex": OPTIONS[variant]}, f)


def print_spin(spin, seen):
    print(f"spin {spin:3d}  number {seen.number:2d}  bet {seen.bet / 100:8.2f}  "
          f"balance {seen.account / 100:9.2f}")


def money(value):
    return f"{two_decimals(value)} {CURRENCY}"


def meaning(outcome, args, table):
    """One line on why the session ended as it did."""
    floor = args.balance - args.max_loss
    next_bet = table.expected_bet
    return {
        "Won": f"the balance reached the goal line, starting balance + goal = "
               f"{money(args.balance + args.goal)}",
        "Lost": f"the next bet, {money(next_bet)}, could not be lost without going below the "
                f"loss limit line, starting balance - loss limit = {money(floor)}",
        "Table Limit": f"the next bet, {money(next_bet)}, would put {money(next_bet / 20)} on "
                       f"number 0, more than the table limit of {money(args.table_limit)}",
        "Tied": "play ended on the loss-limit side with the balance back at the starting "
                "balance (e.g. a loss limit below the opening bet)",
    }.get(outcome, "an outcome the demo does not know")


def main(argv=None):
    args = arguments(argv)
    hand_over_settings(args.output, args.variant)
    table = Rotavo.use(VirtualTable(seed=args.seed, base_unit=args.base_unit, balance=args.balance,
                                    currency=CURRENCY, table_limit=args.table_limit,
                                    output_folder=args.output, light_answers=1,
                                    report=print_spin))
    Live_Graph.output_folder = args.output
    Live_Graph.details = {
        "goal": args.goal, "max_loss": args.max_loss, "variant": args.variant.capitalize(),
        "opening_bet": round(20 * args.base_unit, 2),
        "outcome": lambda: table.records[-1][7] if table.records else None,
    }

    import Quorvex  # binds devhost's Rotavo and Live_Graph

    clock = VirtualClock()
    began = time.perf_counter()
    print(f"{OPTIONS[args.variant]}: {table.casino}, {table.table}, base unit "
          f"{two_decimals(args.base_unit)} {CURRENCY}, balance {two_decimals(args.balance)}, "
          f"goal {two_decimals(args.goal)}, loss limit {two_decimals(args.max_loss)}, "
          f"table limit {two_decimals(args.table_limit)}")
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
    print(f"table's bookkeeping: {two_decimals(table.balance)}; session's final balance: "
          f"{two_decimals(record[6])}")
    print(f"played {table.read} spins, {clock.slept:.0f} s on the virtual clock, "
          f"{played:.2f} s of real time")
    print("live graph:", os.path.abspath(Live_Graph.graphs[-1].path))
    print("report e-mail:", os.path.abspath(table.email_paths[-1]))
    print("balance curve and session record:", ", ".join(
        os.path.abspath(p) for p in (table.csv_paths[-1], os.path.join(args.output, "sessions.csv"))))

    base_unit, percentage = Quorvex.Quorvex_Optimal_Base_Unit(
        table.casino, table.table, table.currency, args.balance, args.goal, args.max_loss)
    print(f"optimal base unit for the table: {two_decimals(base_unit)} {table.currency} "
          f"({percentage}% of simulated sessions reach the goal)")
    print(f"exact chance: {quorvex_odds.odds(base_unit, args.balance, args.goal, args.max_loss).won:.2%}")

    agree = abs(table.balance - record[6]) < 0.005
    if table.problems or not agree:
        print(f"the virtual table found {len(table.problems)} problem(s); bookkeeping "
              f"{'agrees' if agree else 'DISAGREES'}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

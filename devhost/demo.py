"""One live Quorvex session on the virtual table, at full speed.

    ./run demo [--seed N] [--variant low|high] [--base-unit X] [--balance X]
               [--goal X] [--max-loss X] [--output DIR]

The strategy module plays against devhost's stand-ins for the host's
modules: the virtual table (Rotavo.py) and the PNG live graph
(Live_Graph.py). A virtual clock takes the place of time.sleep and
time.time, so the table's 35-second spins pass at once. The variant reaches
the session as the host's front end hands it over: through form_data.txt in
a user data folder under the output folder.

Prints one line per settled spin (spin, number, bet, balance), the session
record, the paths of the graph and the report e-mail, and the optimal base
unit for the table. Exits with status 1 when the table reported a mismatch
between its chips and the bet layout, or its bookkeeping disagrees with the
session's final balance.
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import Live_Graph  # noqa: E402  (devhost's, found first on sys.path)
import Rotavo  # noqa: E402
import quorvex_odds  # noqa: E402
from virtual_clock import VirtualClock  # noqa: E402
from virtual_table import VirtualTable  # noqa: E402

OPTIONS = {"low": "Quorvex on Low", "high": "Quorvex on High"}


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=7, help="the wheel's seed (default 7)")
    parser.add_argument("--variant", choices=sorted(OPTIONS), default="high")
    parser.add_argument("--base-unit", type=float, default=0.5)
    parser.add_argument("--balance", type=float, default=200, help="starting balance")
    parser.add_argument("--goal", type=float, default=25)
    parser.add_argument("--max-loss", type=float, default=160)
    parser.add_argument("--output", default=os.path.join(os.path.dirname(HERE), "output", "demo"),
                        help="folder for the graph, the CSV files and the e-mail")
    args = parser.parse_args()
    for name in ("base_unit", "balance", "goal", "max_loss"):
        value = getattr(args, name)
        if value == int(value):
            setattr(args, name, int(value))  # whole amounts stay host integers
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


def main():
    args = arguments()
    os.makedirs(args.output, exist_ok=True)
    hand_over_settings(args.output, args.variant)
    Live_Graph.output_folder = args.output
    table = Rotavo.use(VirtualTable(seed=args.seed, base_unit=args.base_unit, balance=args.balance,
                                    base_units=(0.5, 1, 2, 5), output_folder=args.output,
                                    light_answers=1, report=print_spin))

    import Quorvex  # binds devhost's Rotavo and Live_Graph

    clock = VirtualClock()
    began = time.perf_counter()
    print(f"Quorvex on {args.variant}: {table.casino}, {table.table}, base unit {args.base_unit} "
          f"{table.currency}, balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}")
    with clock.install():
        Quorvex.Quorvex_Strategy(table.casino, table.table, table.currency, args.base_unit,
                                 args.balance, args.goal, args.max_loss, 0, "player@example.invalid",
                                 "demo", True)
    played = time.perf_counter() - began
    if table.events and table.events[0][0] == "mute":
        spoken = [at for name, at in table.events if name == "speak_message"]
        print(f"(the table was a light table at first: muted, message spoken {len(spoken)} times, "
              f"{spoken[-1] - spoken[0]:.0f} s apart)")

    record = table.records[-1]
    print("session record:", ", ".join(f"{name}={value}"
                                       for name, value in zip(table.RECORD_FIELDS, record)))
    print(f"table's bookkeeping: {table.balance:.2f}; session's final balance: {record[6]}")
    print(f"played {table.read} spins, {clock.slept:.0f} s on the virtual clock, "
          f"{played:.2f} s of real time")
    print("live graph:", os.path.abspath(Live_Graph.graphs[-1].path))
    print("report e-mail:", os.path.abspath(table.email_paths[-1]))
    print("balance curve and session record:", ", ".join(
        os.path.abspath(p) for p in (table.csv_paths[-1], os.path.join(args.output, "sessions.csv"))))

    base_unit, percentage = Quorvex.Quorvex_Optimal_Base_Unit(
        table.casino, table.table, table.currency, args.balance, args.goal, args.max_loss)
    print(f"optimal base unit for the table: {base_unit} {table.currency} "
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

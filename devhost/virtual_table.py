"""A virtual roulette table that plays the part of the host's automation module.

`VirtualTable` offers every operation the strategy module asks of `Rotavo`
(devhost/Rotavo.py forwards the module's functions to the table in use).
It behaves as a live table would, on the clock of the time module:

* a seeded single-zero wheel of its own (never the shared generator);
* a betting window that opens for `betting_seconds`, closes while the wheel
  spins for `spin_seconds`, and opens again once the number is known.
  `can_I_bet` and `bet_time_closed` wait on the clock for the state they
  report, as a screen reader of a live table does;
* chips: a chip is selected, then clicked onto a position. The chips are
  tallied per position in cents; when the window closes the tally is
  checked against the bet layout of the bet the strategy should place on
  that spin, and against the table limits. Any mismatch is reported loudly
  (on standard error and in `problems`; with `strict` it raises);
* its own bookkeeping of the player's money: chips leave the account when
  clicked, winning positions pay their chips back with the winnings;
* base units, table limits, La Partage tables, a chip-combination search,
  durations as H:MM:SS. `table_limit` is the most one straight-up number
  may hold (the zero stake); a six-line may hold six times and a half
  twenty times as much, so a layout that passes the first passes all;
* the balance curve and the session record stored as CSV files and the
  report e-mail written as an .eml file in `output_folder`, every amount
  shown with two decimals as money is read ("200.00"). sessions.csv keeps
  after the record's nine values what tells two sessions apart and the
  record does not hold: the variant played, the loss limit (`max_loss`,
  which only the caller knows), the table limit and the wheel's seed.
"""

import csv
import email.message
import email.utils
import math
import os
import random
import sys
import time
from dataclasses import dataclass, field

import part_files

# Table positions as (kind, index): ("number", n), ("six_line", i) with
# six-line i covering 3i-2 to 3i+3, ("first_half", 0), ("second_half", 0).
# Each position pays back its chips times this factor on a winning number.
PAYBACK = {"number": 36, "six_line": 6, "first_half": 2, "second_half": 2}

LIMIT_INDEX = {"number": 0, "six_line": 1, "first_half": 2, "second_half": 2}

CHIPS = (0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100, 500)
BASE_UNITS = (0.1, 0.2, 0.5, 1, 2, 5)


def covers(position, number):
    kind, index = position
    if not isinstance(number, int) or not 0 <= number <= 36:
        return False
    if kind == "number":
        return number == index
    if kind == "six_line":
        return 3 * index - 2 <= number <= 3 * index + 3
    if kind == "first_half":
        return 1 <= number <= 18
    return 19 <= number <= 36


def cents(amount):
    return round(amount * 100)


def money(amount_cents):
    return amount_cents / 100


def two_decimals(amount):
    """An amount as the table shows money: "200.00", "0.50"."""
    return f"{amount:.2f}"


def best_combination(amount, chips):
    """The fewest chips worth exactly `amount`, as {chip: count}, largest chip first.

    Works in cents. The bulk of a large amount is laid in the largest chip;
    an exact search over the smallest counts settles the rest, so the
    result is the true minimum for every amount the search can reach.
    Raises ValueError when no combination of the chips makes the amount.
    """
    target = cents(amount)
    if target < 0 or not math.isclose(target, amount * 100, abs_tol=1e-6):
        raise ValueError(f"no chips make {amount!r}: not a whole number of cents")
    values = sorted({cents(c) for c in chips}, reverse=True)
    largest = values[0]
    # Past this many cents above a multiple of the largest chip, swapping
    # smaller chips for larger ones never needs more of the largest one.
    window = largest * len(values) * 2
    bulk = max(0, (target - window) // largest)
    rest = target - bulk * largest
    fewest = [0] + [None] * rest
    last = [0] * (rest + 1)
    for total in range(1, rest + 1):
        for value in values:
            if value <= total and fewest[total - value] is not None:
                count = fewest[total - value] + 1
                if fewest[total] is None or count < fewest[total]:
                    fewest[total], last[total] = count, value
    if fewest[rest] is None:
        raise ValueError(f"no chips make {amount!r} with chips {sorted(chips)}")
    counts = {value: 0 for value in values}
    counts[largest] += bulk
    while rest:
        counts[last[rest]] += 1
        rest -= last[rest]
    by_value = {cents(c): c for c in chips}
    return {by_value[value]: n for value, n in counts.items() if n}


def format_time(seconds):
    if not isinstance(seconds, int):
        raise TypeError(f"format_time takes whole seconds as an int, not {type(seconds).__name__}")
    hours, rest = divmod(seconds, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}"


def widen_sessions_file(path, header):
    """Brings a sessions.csv written with fewer columns (an earlier version's)
    up to `header`: its rows keep their values, the new columns stay empty.
    The widened file replaces the old one in one step."""
    try:
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
    except FileNotFoundError:
        return
    if not rows or rows[0] == header or rows[0] != header[:len(rows[0])]:
        return
    with part_files.written_whole(path) as partial, open(partial, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(row + [""] * (len(header) - len(row)) for row in rows[1:])


class TableMismatch(AssertionError):
    """The chips on the table do not match what the strategy should have placed."""


@dataclass
class Spin:
    """One spin of the wheel as the table saw it."""

    number: int
    layout: dict  # position -> cents
    bet: int  # cents on the table
    paid: int  # cents paid back
    account: int  # the player's cents after the payout
    expected: dict = field(default_factory=dict)


class VirtualTable:
    def __init__(self, *, casino="Virtual Casino", table="Virtual Table", currency="EUR",
                 seed=1, base_unit=None, balance=None,
                 chips=CHIPS, base_units=BASE_UNITS,
                 table_limit=100, la_partage=("Virtual Partage",),
                 betting_seconds=15.0, spin_seconds=20.0, light_answers=0,
                 output_folder="output", strict=False, report=None, max_loss=None,
                 number=None):
        self.casino, self.table, self.currency = casino, table, currency
        self.seed = seed
        self.wheel = random.Random(seed)
        self.max_loss = max_loss
        self.base_unit = base_unit
        self.account = None if balance is None else cents(balance)
        self.chips = tuple(chips)
        self.base_units = list(base_units)
        # straight-up number, six-line, half: as max_bets lists them
        self.limits = [table_limit, 6 * table_limit, 20 * table_limit]
        self.la_partage = list(la_partage)
        self.betting_seconds = float(betting_seconds)
        self.spin_seconds = float(spin_seconds)
        self.light_answers = light_answers
        self.output_folder = output_folder
        part_files.remove_leftovers(output_folder)  # a killed run's half-written files
        self.strict = strict
        self.report = report  # called with each Spin whose number is read
        self.number = number  # the session's file number (None: the first free per kind)
        self.ended_as = None  # how a session that stored no record ended, for the graph

        self.variant = None
        self.selected = None
        self.layout = {}
        self.previous_layout = {}
        self.expected_bet = self._opening_bet()  # the bet the strategy should place next
        self.spins = []  # every closed window with chips
        self.read = 0  # numbers read by result_check
        self.last_number = None  # the number of the last finished spin
        self.last_pending = None  # drawn when betting closes, shown when it opens again
        self.problems = []
        self.events = []  # mute, speak_message, the stored files
        self.records = []
        self.curve = []  # (spins, balances) pairs from save_balance
        self.email_paths = []
        self.csv_paths = []
        self._pending_curve = None
        self._start = None
        self._window = 0  # the spin whose betting window opens at start + window * cycle
        self._closed = False

    # -- the clock and the window ------------------------------------------------

    @property
    def cycle(self):
        return self.betting_seconds + self.spin_seconds

    def _advance(self):
        now = time.time()
        if self._start is None:
            self._start = now
        while True:
            opened = self._start + self._window * self.cycle
            if not self._closed and now >= opened + self.betting_seconds:
                self._close_window()
                self._closed = True
            elif self._closed and now >= opened + self.cycle:
                self._open_window()
                self._window += 1
                self._closed = False
            else:
                return now

    def _is_open(self):
        self._advance()
        return not self._closed

    def _next_change(self):
        opened = self._start + self._window * self.cycle
        return opened + (self.cycle if self._closed else self.betting_seconds)

    def _wait_until(self, is_done, limit):
        """Sleeps on the clock, change by change, until is_done() or `limit` seconds."""
        waited_from = self._advance()
        while not is_done():
            now = time.time()
            if now - waited_from >= limit:
                return False
            time.sleep(max(0.0, min(self._next_change(), waited_from + limit) - now) + 1e-3)
        return True

    def _close_window(self):
        number = self.wheel.randint(0, 36)
        self.last_pending = number
        if not self.layout:
            return
        bet = sum(self.layout.values())
        paid = sum(c * PAYBACK[pos[0]] for pos, c in self.layout.items() if covers(pos, number))
        self.account += paid
        expected = self._check_layout()
        self.spins.append(Spin(number, dict(self.layout), bet, paid, self.account, expected))
        # What the strategy does next, judged from the chips alone.
        if self.expected_bet is not None:
            self.expected_bet = self._opening_bet() if paid else round(2 * self.expected_bet, 2)

    def _open_window(self):
        self.last_number = self.last_pending
        if self.layout:
            self.previous_layout = self.layout
        self.layout = {}
        self.selected = None

    # -- the checks ---------------------------------------------------------------

    def _problem(self, text):
        message = f"VIRTUAL TABLE, spin {self._window + 1}: {text}"
        self.problems.append(message)
        print("!" * 72, file=sys.stderr)
        print("!! " + message, file=sys.stderr)
        print("!" * 72, file=sys.stderr)
        if self.strict:
            raise TableMismatch(message)

    def _opening_bet(self):
        return round(20 * self.base_unit, 2) if self.base_unit is not None else None

    def expected_layout(self, bet):
        """The bet layout of bet amount `bet` for the variant in play, in cents."""
        low = self.variant == "low"
        return {
            ("number", 0): cents(round(bet / 20, 2)),
            ("six_line", 7 if low else 5): cents(round(bet / 4, 2)),
            ("first_half" if low else "second_half", 0): cents(round((14 * bet) / 20, 2)),
        }

    def _check_layout(self):
        if self.expected_bet is None:
            # Without a configured base unit the first layout sets the scale.
            self.base_unit = money(self.layout.get(("number", 0), 0))
            self.expected_bet = self._opening_bet()
        expected = self.expected_layout(self.expected_bet)
        for position in sorted(set(expected) | set(self.layout)):
            have, want = self.layout.get(position, 0), expected.get(position, 0)
            if have != want:
                self._problem(f"{position} holds {money(have)} but the layout of bet "
                              f"{self.expected_bet} wants {money(want)}")
        for position, amount in self.layout.items():
            limit = self.limits[LIMIT_INDEX[position[0]]]
            if amount > cents(limit):
                self._problem(f"{position} holds {money(amount)}, above the table limit {limit}")
        return expected

    def _place(self, position, amount):
        if not self._is_open():
            self._problem(f"chips clicked on {position} while betting is closed: refused")
            return
        if amount > self.account:
            self._problem(f"{money(amount)} on {position} is more than the player's "
                          f"{money(self.account)}: refused")
            return
        self.account -= amount
        self.layout[position] = self.layout.get(position, 0) + amount

    def _click(self, casino, table, position):
        self._check_table(casino, table)
        if self.selected is None:
            self._problem(f"click on {position} with no chip selected")
            return
        self._place(position, self.selected)

    def _check_table(self, casino, table):
        if (casino, table) != (self.casino, self.table):
            self._problem(f"asked about table {casino!r}/{table!r}, this is "
                          f"{self.casino!r}/{self.table!r}")

    # -- the operations of the automation module ----------------------------------

    def is_light(self, casino, table):
        self._check_table(casino, table)
        if self.light_answers > 0:
            self.light_answers -= 1
            return True
        return False

    def mute(self, casino, table):
        self._check_table(casino, table)
        self.events.append(("mute", time.time()))

    def speak_message(self):
        self.events.append(("speak_message", time.time()))

    def max_bets(self, casino, table):
        self._check_table(casino, table)
        return list(self.limits)

    def can_I_bet(self, casino, table, variant):
        """Waits (up to one full cycle) for the betting window to be open."""
        self._check_table(casino, table)
        self.variant = variant
        return self._wait_until(self._is_open, self.cycle)

    def bet_time_closed(self, casino, table, variant):
        """Waits for betting on the current spin to close."""
        self._check_table(casino, table)
        self.variant = variant
        return self._wait_until(lambda: not self._is_open(), self.cycle)

    def find_best_combination(self, casino, table, currency, amount, version):
        self._check_table(casino, table)
        return best_combination(amount, self.chips)

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self._check_table(casino, table)
        if self.account is None:
            self.account = cents(initial_balance)
        if all(cents(chip) != cents(c) for c in self.chips):
            self._problem(f"there is no chip {chip!r} on this table")
            self.selected = None
            return
        self.selected = cents(chip)

    def click_on_number(self, casino, table, number):
        self._click(casino, table, ("number", number))

    def click_on_six(self, casino, table, six_line):
        self._click(casino, table, ("six_line", six_line))

    def click_on_first_half(self, casino, table):
        self._click(casino, table, ("first_half", 0))

    def click_on_second_half(self, casino, table):
        self._click(casino, table, ("second_half", 0))

    def click_at_repeat(self, casino, table, initial_balance, version):
        self._check_table(casino, table)
        if self.account is None:
            self.account = cents(initial_balance)
        if not self.previous_layout:
            self._problem("repeat with no earlier bets")
        for position, amount in self.previous_layout.items():
            self._place(position, amount)

    def click_at_double(self, casino, table, initial_balance, version):
        self._check_table(casino, table)
        for position, amount in list(self.layout.items()):
            self._place(position, amount)

    def result_check(self, casino, table, attempt):
        self._check_table(casino, table)
        self._advance()
        self.read += 1
        if self.report is not None and self.spins:
            self.report(self.read, self.spins[-1])
        return self.last_number

    def la_partage_tables(self):
        return list(self.la_partage)

    def format_time(self, seconds):
        return format_time(seconds)

    def get_base_units(self, casino, table, currency):
        self._check_table(casino, table)
        return list(self.base_units)

    # -- the session report -------------------------------------------------------

    def _path(self, stem, suffix):
        os.makedirs(self.output_folder, exist_ok=True)
        if self.number is not None:
            return os.path.join(self.output_folder, f"{stem}_{self.number:03d}{suffix}")
        n = 1
        while os.path.exists(os.path.join(self.output_folder, f"{stem}_{n:03d}{suffix}")):
            n += 1
        return os.path.join(self.output_folder, f"{stem}_{n:03d}{suffix}")

    def save_balance(self, values):
        if self._pending_curve is None:
            self._pending_curve = list(values)
            return None
        spins, balances = self._pending_curve, list(values)
        self._pending_curve = None
        if len(spins) != len(balances):
            self._problem(f"balance curve with {len(spins)} x values and {len(balances)} y values")
        self.curve.append((spins, balances))
        path = self._path("balance_curve", ".csv")
        with open(path, "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["spin", "balance"])
            writer.writerows((spin, two_decimals(balance)) for spin, balance in zip(spins, balances))
        self.csv_paths.append(path)
        self.events.append(("save_balance", path))
        return path

    RECORD_FIELDS = ["date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                     "final_balance", "result", "duration"]
    AMOUNT_FIELDS = {"base_unit", "initial_balance", "goal", "final_balance"}
    # the table's own columns of sessions.csv, after the host's record
    SESSION_FIELDS = ["variant", "max_loss", "table_limit", "seed"]

    @classmethod
    def shown_record(cls, record):
        """The session record as the table shows it: amounts with two decimals."""
        names = cls.RECORD_FIELDS + [None] * max(0, len(record) - len(cls.RECORD_FIELDS))
        return [two_decimals(value) if name in cls.AMOUNT_FIELDS else value
                for name, value in zip(names, record)]

    def session_columns(self):
        """The values of SESSION_FIELDS for the session just recorded."""
        def shown(amount):
            return "" if amount is None else two_decimals(amount)
        return [self.variant or "", shown(self.max_loss), shown(self.limits[0]), self.seed]

    def save_data(self, record):
        if len(record) != len(self.RECORD_FIELDS):
            self._problem(f"a session record of {len(record)} values, not 9")
        self.records.append(list(record))
        os.makedirs(self.output_folder, exist_ok=True)
        path = os.path.join(self.output_folder, "sessions.csv")
        header = self.RECORD_FIELDS + self.SESSION_FIELDS
        widen_sessions_file(path, header)
        new = not os.path.exists(path)
        with open(path, "a", newline="") as f:
            writer = csv.writer(f)
            if new:
                writer.writerow(header)
            writer.writerow(self.shown_record(record) + self.session_columns())
        self.events.append(("save_data", path))
        return path

    def send_email(self, casino, table, to_addr, result, currency, base_unit, initial_balance,
                   balance, goal, total_time, strategy, *, from_addr):
        message = email.message.EmailMessage()
        message["From"] = from_addr
        message["To"] = to_addr
        message["Date"] = email.utils.formatdate(time.time(), localtime=True)
        message["Subject"] = f"{strategy} on {table}: {result}"
        message.set_content("\n".join([
            f"Your {strategy} session at {casino}, table {table}, has ended: {result}.",
            "",
            f"Base unit:        {two_decimals(base_unit)} {currency}",
            f"Starting balance: {two_decimals(initial_balance)} {currency}",
            f"Final balance:    {two_decimals(balance)} {currency}",
            f"Goal:             {two_decimals(goal)} {currency}",
            f"Duration:         {total_time}",
        ]) + "\n")
        path = self._path("report", ".eml")
        with open(path, "wb") as f:
            f.write(bytes(message))
        self.email_paths.append(path)
        self.events.append(("send_email", path))
        return path

    # -- for the demo and the tests -------------------------------------------------

    @property
    def balance(self):
        """The player's money by the table's own bookkeeping."""
        return None if self.account is None else money(self.account)

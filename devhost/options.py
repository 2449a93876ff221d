"""The rules that every command's options follow, and the one-line refusals.

Each rule takes a raw value (the text as typed on the command line or in a
form field, or a number) and the name to show for it (an option such as
"--balance", or a field's label), and returns the clean value or raises
`Refused`, whose text is one line that names the value and says why. The
rules know nothing of argparse, so a form checks its fields with the same
rules and words: `checked(rule, raw, name)` gives (value, None) or
(None, message).

Amounts are what a table books: whole cents, from 0.01 up to MAX_AMOUNT.
The host plays in floating point and rounds every amount to two decimals;
with no amount above MAX_AMOUNT a session's balances and bets stay below
2**40 cents, where a double is within a ten-thousandth of a cent of every
cent, so each rounding lands on the cent the table books. From about 7e13
(2**46) a double cannot even tell neighbouring cents apart, and far past
it a bet vanishes in the rounding of the balance, so play never ends.

`run(main)` runs a command: a Ctrl+C ends it with one line on standard
error and exit status 130, never a traceback.
"""

import argparse
import math
import os
import sys
import textwrap
from decimal import Decimal, InvalidOperation

MAX_AMOUNT = 10**9
SHOWN_MAX = "1,000,000,000.00"
AMOUNTS_HELP = textwrap.fill(
    f"amounts are two-decimal amounts, whole cents as a table books them, from 0.01 up to "
    f"{SHOWN_MAX}: the host's floating-point arithmetic, which rounds every amount to two "
    f"decimals, then books each cent exactly (a session's balances and bets stay below 2**40 "
    f"cents); far past it a bet vanishes in the rounding of the balance and play never ends.",
    width=76)
EXIT_REFUSED = 2
EXIT_INTERRUPTED = 130


class Refused(ValueError):
    """A value a command will not work with; the text says which and why, in one line."""


def checked(rule, raw, name, *args):
    """(clean value, None), or (None, the one-line message) when `rule` refuses."""
    try:
        return rule(raw, name, *args), None
    except Refused as refusal:
        return None, str(refusal)


def shown(raw):
    """The raw value as the user gave it, for a message."""
    return raw if isinstance(raw, str) and raw.strip() else repr(raw)


def _decimal(raw, name):
    """The exact decimal value of a text or a host number; Refused if it is none."""
    if isinstance(raw, bool) or not isinstance(raw, (str, int, float)):
        raise Refused(f"{name} {shown(raw)}: not a number")
    try:
        # a float's shortest repr is the decimal its user typed
        value = Decimal(raw.strip() if isinstance(raw, str) else repr(raw))
    except InvalidOperation:
        raise Refused(f"{name} {shown(raw)}: not a number") from None
    if not value.is_finite():
        raise Refused(f"{name} {shown(raw)}: not a finite amount")
    return value


def host_number(value):
    """A host int for a whole amount, as a host passes it, else the float."""
    return int(value) if value == value.to_integral_value() else float(value)


def amount(raw, name):
    """A two-decimal amount from 0.01 to MAX_AMOUNT, as a host int or float."""
    value = _decimal(raw, name)
    if value > MAX_AMOUNT:
        raise Refused(f"{name} {shown(raw)}: above {SHOWN_MAX}, the most an amount may be for "
                      "every cent to be booked exactly (see --help)")
    if value <= 0:
        raise Refused(f"{name} {shown(raw)}: must be above 0")
    if value != value.quantize(Decimal("0.01")):
        raise Refused(f"{name} {shown(raw)}: not a two-decimal amount (a table books whole cents)")
    return host_number(value)


def _above_zero(raw, name, why):
    """An amount above 0; `why` says what 0 or less would do."""
    if _decimal(raw, name) <= 0:
        raise Refused(f"{name} {shown(raw)}: {why}")
    return amount(raw, name)


def balance(raw, name="--balance"):
    return _above_zero(raw, name, "the starting balance must be above 0, or no bet can be placed")


def goal(raw, name="--goal"):
    return _above_zero(raw, name, "the goal must be above 0, or the session would end at once "
                                  "(the balance already stands at balance + goal)")


def max_loss(raw, name="--max-loss", starting_balance=None):
    """The loss limit; at most `starting_balance` when that is given."""
    value = _above_zero(raw, name, "the loss limit must be above 0, or the session would end at "
                                   "once (no bet may be lost)")
    if starting_balance is not None and value > starting_balance:
        raise Refused(f"{name} {shown(raw)}: the loss limit cannot be more than the starting "
                      f"balance {starting_balance:.2f}, as the table takes no bet the player "
                      "cannot pay")
    return value


def table_limit(raw, name="--table-limit"):
    return _above_zero(raw, name, "the table limit must be above 0, or the session would end at "
                                  "once")


def play_amounts(raw_balance, raw_goal, raw_max_loss):
    """(balance, goal, loss limit) of one play, checked together."""
    start = balance(raw_balance)
    return start, goal(raw_goal), max_loss(raw_max_loss, starting_balance=start)


def base_unit(raw, name="--base-unit", offered=None):
    """A base unit; one of `offered` (the table's) when that is given."""
    value = amount(raw, name)
    if offered is not None and all(Decimal(repr(value)) != Decimal(repr(unit)) for unit in offered):
        raise Refused(f"{name} {shown(raw)}: the table takes the base units "
                      f"{', '.join(f'{unit:g}' for unit in offered)}")
    return value


def whole_number(raw, name):
    """An integer written as one."""
    if isinstance(raw, int) and not isinstance(raw, bool):
        return raw
    try:
        return int(raw.strip() if isinstance(raw, str) else raw)
    except (TypeError, ValueError):
        raise Refused(f"{name} {shown(raw)}: not a whole number") from None


def count(raw, name, least=1):
    """A count of at least `least`."""
    value = whole_number(raw, name)
    if value < least:
        raise Refused(f"{name} {shown(raw)}: must be at least {least}")
    return value


def port(raw, name="--port"):
    """A TCP port number, 0 to 65535 (0: any free one)."""
    value = whole_number(raw, name)
    if not 0 <= value <= 65535:
        raise Refused(f"{name} {shown(raw)}: a port is 0 to 65535 (0: any free one)")
    return value


def seconds(raw, name):
    """A finite duration above 0, in seconds."""
    try:
        value = float(raw)
    except (TypeError, ValueError):
        raise Refused(f"{name} {shown(raw)}: not a number of seconds") from None
    if not math.isfinite(value) or value <= 0:
        raise Refused(f"{name} {shown(raw)}: must be a finite number of seconds above 0")
    return value


def output_folder(raw, name="--output"):
    """A folder the command can write, made if missing. It is tried by
    writing a file there, before any work; a folder that cannot be written
    is refused, leaving behind no folder this check made."""
    if not isinstance(raw, (str, os.PathLike)) or not os.fspath(raw):
        raise Refused(f"{name} {shown(raw)}: no folder given")
    folder = os.path.abspath(os.fspath(raw))
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise Refused(f"{name} {raw}: the folder cannot be written (a file stands there)")
    made = []
    missing = folder
    while not os.path.exists(missing) and os.path.dirname(missing) != missing:
        made.append(missing)
        missing = os.path.dirname(missing)
    probe = os.path.join(folder, ".write-check")
    try:
        os.makedirs(folder, exist_ok=True)
        with open(probe, "w"):
            pass
        os.remove(probe)
    except OSError as error:
        for path in made:  # deepest first
            try:
                os.rmdir(path)
            except OSError:
                pass
        raise Refused(f"{name} {raw}: the folder cannot be written "
                      f"({error.strerror or error})") from None
    return folder


class Parser(argparse.ArgumentParser):
    """argparse's parser with its errors as one line and exit status 2."""

    def error(self, message):
        refuse(self.prog, f"{message} (see {self.prog} --help)")


def add_play_amounts(parser, balance, goal, max_loss):
    """The options --balance, --goal and --max-loss, with these defaults."""
    parser.add_argument("--balance", default=str(balance), metavar="X",
                        help="starting balance, above 0 (default %(default)s)")
    parser.add_argument("--goal", default=str(goal), metavar="X",
                        help="profit to reach, above 0: play stops at the goal line, "
                             "balance + goal (default %(default)s)")
    parser.add_argument("--max-loss", default=str(max_loss), metavar="X",
                        help="loss limit, above 0 and at most the balance: no bet is placed that "
                             "could take the balance below the loss-limit line, balance - "
                             "max-loss (default %(default)s)")


def parse(parser, check, argv=None):
    """The parser's arguments as check(args) makes them; a refusal ends the
    command with one line and exit status 2."""
    args = parser.parse_args(argv)
    try:
        return check(args)
    except Refused as refusal:
        refuse(parser.prog, refusal)


def refuse(prog, message):
    """Ends the command: the message as one line on standard error, exit status 2."""
    print(f"{prog}: error: {message}", file=sys.stderr)
    sys.exit(EXIT_REFUSED)


def run(main, prog, *args):
    """main(*args)'s exit status; a Ctrl+C ends it with one line and status 130."""
    try:
        return main(*args)
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED

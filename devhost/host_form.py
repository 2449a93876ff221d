"""The page's form, checked by the rules of `./run demo`'s options.

`check_form` is the one place where the form's fields meet those rules
(options.py): each amount field is checked by the rule of the demo's option,
so the page refuses exactly what the demo refuses; a refusal names the field
by its label ("Goal: the goal must be above 0, ..."), and keeps the demo's
own line ("--goal 0: the goal must be above 0, ...") beside it.
The page's own fields (the strategy and its variant, the light table) are
checked here too. `meaning` lends the demo's wording of an outcome.
"""

import argparse
from dataclasses import dataclass

import demo
import options

VARIANTS = {"Quorvex on Low": "low", "Quorvex on High": "high"}

# form field -> the demo's option
OPTIONS = {
    "seed": "--seed",
    "base_unit": "--base-unit",
    "initial_balance": "--balance",
    "goal": "--goal",
    "max_loss": "--max-loss",
    "table_limit": "--table-limit",
}


@dataclass(frozen=True)
class Settings:
    """A checked form: whole amounts are host ints, as a host passes them."""

    variant: str          # "low" or "high"
    seed: int
    base_unit: object
    initial_balance: object
    goal: object
    max_loss: object
    table_limit: object
    light_table: bool     # the table is light at first (the session waits it out)


# form field -> its label on the page, the words a refusal names it by
LABELS = {
    "seed": "Seed of the wheel",
    "base_unit": "Base unit",
    "initial_balance": "Starting balance",
    "goal": "Goal",
    "max_loss": "Loss limit",
    "table_limit": "Table limit",
}


@dataclass(frozen=True)
class Refusal:
    field: str            # the form field the message is about
    message: str          # in the page's words: "Starting balance: not a number"
    option_message: str = ""  # the demo's words for the same value: "--balance abc: not a number"


def check_form(form, *, need_variant=True):
    """(Settings, None) for a form the demo would play, else (None, Refusal).

    `form` maps field names to the texts the page posted. Without
    `need_variant` the strategy fields are not looked at (the odds and the
    optimal base unit need the amounts only)."""
    if need_variant:
        if form.get("option_menu_strategy") != "Quorvex":
            return None, Refusal("option_menu_strategy", "this stand-in host plays only "
                                 "Quorvex: choose it in the strategy selector")
        if form.get("option_menu_quorvex") not in VARIANTS:
            return None, Refusal("option_menu_quorvex", "choose Quorvex on Low or Quorvex on "
                                 "High in the Quorvex drop-down")
    for field, option in OPTIONS.items():
        text = form.get(field, "")
        if isinstance(text, str) and (not text.isascii() or "_" in text):
            # the host's number parsing also takes 1_000 and other scripts' digits
            return None, Refusal(field, f"{option} {options.shown(text)}: not a number "
                                 "(digits 0 to 9 only)")
    try:
        seed = options.whole_number(form.get("seed", ""), OPTIONS["seed"])
        amounts = {"base_unit": options.base_unit(form.get("base_unit", ""), OPTIONS["base_unit"],
                                                  offered=demo.BASE_UNITS)}
        amounts["initial_balance"], amounts["goal"], amounts["max_loss"] = options.play_amounts(
            form.get("initial_balance", ""), form.get("goal", ""), form.get("max_loss", ""))
        amounts["table_limit"] = options.table_limit(form.get("table_limit", ""),
                                                     OPTIONS["table_limit"])
    except options.Refused as refused:
        field = field_of(str(refused))
        return None, Refusal(field, in_field_words(field, str(refused)), str(refused))
    variant = VARIANTS.get(form.get("option_menu_quorvex"), "high")
    light = form.get("light_table", "") not in ("", "off", "0", "false")
    return Settings(variant=variant, seed=seed, light_table=light, **amounts), None


def field_of(message):
    """The form field a message of the demo names by its option."""
    for field, option in OPTIONS.items():
        if f"{option} " in message or f"{option}:" in message:
            return field
    return ""


def in_field_words(field, message):
    """The demo's message with its option and value ("--balance abc: ")
    replaced by the field's label ("Starting balance: ")."""
    if field not in LABELS:
        return message
    _, _, reason = message.partition(": ")
    return f"{LABELS[field]}: {reason.removesuffix(' (see --help)')}"


def meaning(outcome, settings, table):
    """The demo's line on why a session ended as it did."""
    args = argparse.Namespace(balance=settings.initial_balance, goal=settings.goal,
                              max_loss=settings.max_loss, table_limit=settings.table_limit)
    return demo.meaning(outcome, args, table)

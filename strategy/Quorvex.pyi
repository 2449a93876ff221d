# Types of the strategy module Quorvex, for plug-in authors and type checkers;
# the module itself is native and carries no documentation strings.
#
# Importing Quorvex imports the host's automation module Rotavo and graph
# module Live_Graph: they (or devhost/'s or tests/standins/' stand-ins) must be
# importable first. Amounts are host numbers (int or float, which `float`
# covers here) and are computed with the host's own arithmetic; a value of
# another kind fails where it is first used, with the host's own error.

from collections.abc import Mapping
from os import PathLike
from typing import Any, Literal

def read_data_from_file(file_path: str | bytes | PathLike[str] | PathLike[bytes], /) -> Any:
    """The JSON value the settings file holds (the page writes an object, a
    dict here), or None when the file is empty. Raises OSError when it is
    missing or unreadable, or not a regular file of at most 1 MiB (a folder,
    a device, a FIFO), json.JSONDecodeError when it is not one JSON
    document, TypeError for an integer path."""

def process_data(data: Mapping[str, Any], /) -> Any:
    """data["option_menu_quorvex"] (the option text), or None when the key is
    absent. Raises AttributeError when `data` has no get (None, say)."""

def Quorvex_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: float | str,
    to_addr: str,
    version: Any,
    liveStats: object,
) -> None:
    """Plays one live session on the table through Rotavo (and Live_Graph when
    liveStats is true) and returns None once it is reported. `number` is 0
    (the variant from the settings file), an option text or "low"/"high".
    Raises UnboundLocalError for an unknown variant, ValueError for an opening
    bet of 0 or less, and whatever a host operation raises, unchanged."""

def Quorvex_Simulator(
    base_unit: float, initial_balance: float, goal: float, max_loss: float
) -> Literal["yes", "no"]:
    """One simulated play on the host's shared generator: "yes" when it
    reached the goal. Raises ValueError for an opening bet (20 base units,
    rounded to two decimals) of 0 or less, TypeError for a value that is not
    a number, KeyboardInterrupt on Ctrl+C."""

def Quorvex_Percentage(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, already_checked: object
) -> float:
    """The percentage (two decimals) of 10000 simulated plays that reached the
    goal; prints a waiting line first unless already_checked is true. Raises
    what Quorvex_Simulator raises."""

def Quorvex_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: float, goal: float, max_loss: float
) -> tuple[float, float]:
    """(base unit, percentage): the first of Rotavo.get_base_units' candidates
    with the best estimate, as that list holds it. Raises ValueError for an
    empty list, and what get_base_units or an estimate raises."""

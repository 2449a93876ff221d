"""A tiny host application, as the host ships it: frozen with PyInstaller,
with the host's page and script as data of the bundle and both modules.

It imports the installer (which patches the page and script where the host
keeps them: the bundle folder sys._MEIPASS), estimates a success percentage
from a seed, plays one live session on the virtual table of devhost (on a
virtual clock and a fixed day), and prints one JSON object with what it saw.
The tests run the same program unfrozen too, for the reference answers.

    frozen_host_app [APPDATA_FOLDER]
"""

import datetime
import json
import os
import random
import sys

import Live_Graph  # noqa: F401  the recording stand-in of the host's graph module
import recorder
import Rotavo  # devhost's virtual table in the place of the automation module
from virtual_clock import VirtualClock
from virtual_table import VirtualTable

SEED = 20261224
PERCENTAGE_ARGS = (1, 100, 10, 100, True)
SESSION = {"base_unit": 1, "initial_balance": 200, "goal": 25, "max_loss": 160}


class SessionDay(datetime.datetime):
    """The day the session is dated, the same for every run."""

    @classmethod
    def now(cls, tz=None):
        return cls(2026, 12, 24, 12, 0, 0, tzinfo=tz)


def front_end(installer):
    with open(installer.file_path_html) as f:
        page = f.read()
    with open(installer.file_path_js) as f:
        script = f.read()
    return {
        "page": installer.file_path_html,
        "script": installer.file_path_js,
        "page_text": page,
        "script_text": script,
        "options": page.count('<option value="Quorvex">Quorvex</option>'),
        "containers": page.count('id="quorvex_container"'),
        "calls": script.count("toggleQuorvexOptions();"),
        "functions": script.count("function toggleQuorvexOptions()"),
    }


def live_session(Quorvex, appdata):
    os.environ["APPDATA"] = appdata
    settings = os.path.join(appdata, "Brisquel_Roulette")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "form_data.txt"), "w") as f:
        json.dump({"option_menu_strategy": "Quorvex", "option_menu_quorvex": "Quorvex on Low"}, f)
    table = Rotavo.use(VirtualTable(seed=7, base_unit=SESSION["base_unit"],
                                    balance=SESSION["initial_balance"],
                                    output_folder=os.path.join(appdata, "table")))
    datetime.datetime = SessionDay
    with VirtualClock(start=1_798_000_000).install():
        Quorvex.Quorvex_Strategy(table.casino, table.table, table.currency, SESSION["base_unit"],
                                 SESSION["initial_balance"], SESSION["goal"], SESSION["max_loss"],
                                 0, "player@example.invalid", "frozen", True)
    return {"record": table.records[-1], "table_balance": table.balance,
            "problems": table.problems, "graph_calls": recorder.names()}


def main():
    seen = {"frozen": bool(getattr(sys, "frozen", False)),
            "bundle": getattr(sys, "_MEIPASS", None)}
    import Add_strategy_Quorvex  # the run at import patches the front end
    seen.update(front_end(Add_strategy_Quorvex))
    seen["installer_file"] = Add_strategy_Quorvex.__file__

    import Quorvex
    random.seed(SEED)
    seen["percentage"] = Quorvex.Quorvex_Percentage(*PERCENTAGE_ARGS)
    seen["next_draw"] = random.random()  # the generator's state after the estimate

    seen.update(live_session(Quorvex, sys.argv[1]))
    print(json.dumps(seen))


if __name__ == "__main__":
    main()

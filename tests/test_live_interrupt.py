"""Ctrl+C stops a live session in each of its waits that may last for ever.

Each case runs in a fresh interpreter: the host operations polled in the
wait are the interpreter's own built-in functions, so no Python code of the
stand-ins runs there and only the session's own interrupt check can notice
the signal. Ctrl+C is pressed (ctrl_c.py) once the process has spent a
third of a second of processor time (the set-up needs a fraction of that,
the wait spins for ever); a session that ignores it runs until the
subprocess timeout fails the test.
"""

import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = """
import signal, sys, time
sys.path[:0] = [{standins!r}, {tests!r}]
import ctrl_c, Rotavo, Quorvex

signal.signal(signal.SIGINT, signal.default_int_handler)
"""

RUN = """
ctrl_c.arm(0.3)
try:
    Quorvex.Quorvex_Strategy(1, 2, "EUR", 1, 100, 10, 100, NUMBER, "a@b.c", "v", False)
except KeyboardInterrupt:
    print("interrupted")
else:
    print("returned")
"""

CASES = {
    # is_light(1, 2) is max(1, 2): truthy for ever
    "light-table": """
Rotavo.is_light = max
Rotavo.mute = max
Rotavo.speak_message = list
time.sleep = abs
NUMBER = "high"
""",
    # an empty settings file that the front end never writes (the host's
    # sleep between reads made instant, so that the wait spends processor time)
    "settings": """
time.sleep = abs
import os
os.environ["APPDATA"] = {tmp!r}
os.makedirs(os.path.join({tmp!r}, "Brisquel_Roulette"))
open(os.path.join({tmp!r}, "Brisquel_Roulette", "form_data.txt"), "w").close()
NUMBER = 0
""",
    # a chip count no table could click in a lifetime
    "chip-clicks": """
Rotavo.find_best_combination = lambda *args: {{1.0: 10 ** 30}}
Rotavo.click_on_number = max
NUMBER = "high"
""",
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_ctrl_c_ends_the_wait(case, tmp_path):
    code = PRELUDE.format(standins=os.path.join(HERE, "standins"), tests=HERE)
    code += CASES[case].format(tmp=str(tmp_path)) + RUN
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120)
    assert done.stdout.strip() == "interrupted", done.stderr

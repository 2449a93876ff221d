"""A program that ends its interpreter while a daemon thread is inside one
long native call: python exit_during_call.py CALL DELAY_MS.

The main thread starts CALL on a daemon thread, waits until the call has
provably begun (it made a draw of the shared generator, a host operation the
recording stand-ins saw, or a checkpoint of the named stage of the exact
odds' work), waits DELAY_MS more, and returns: the interpreter exits with the
call still running, and ends that thread when it next asks for the lock. The
exit status is the verdict: 0, or the signal (or abort) that killed it.
"""

import os
import random
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "standins"), HERE]

import Quorvex  # noqa: E402  (binds the stand-ins)
import recorder  # noqa: E402

begun = threading.Event()
CASINO, TABLE, CURRENCY = "casino", "table", "EUR"
ENDED_FIRST = 4  # the exit status when the call was over before the exit began


def generator_moved(call):
    """Runs `call`; `begun` is set by the watcher once the generator moved."""
    def run():
        call()
    state = random.getstate()

    def watch():
        while random.getstate() == state:
            time.sleep(0.001)  # a host thread's turn: the call gives it
        begun.set()
    threading.Thread(target=watch, daemon=True).start()
    return run


def estimate():
    Quorvex.Quorvex_Percentage(0.1, 100000, 50000, 100000, True)


def endless():
    Quorvex.Quorvex_Simulator(1, 1e20, 1e6, 1e20)  # the bet vanishes in the balance's rounding


def optimal():
    Quorvex.Quorvex_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100000, 50000, 100000)


def settings_wait():
    """A session that waits for the front end on an empty settings file."""
    appdata = tempfile.mkdtemp()
    os.environ["APPDATA"] = appdata
    folder = os.path.join(appdata, "Brisquel_Roulette")
    os.makedirs(folder)
    open(os.path.join(folder, "form_data.txt"), "w").close()
    real_read = Quorvex.read_data_from_file

    def read(path):
        if read.count == 2:  # the first read of the wait
            begun.set()
        read.count += 1
        return real_read(path)
    read.count = 0
    Quorvex.read_data_from_file = read
    Quorvex.Quorvex_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 10, 100, 0, "to@example.invalid",
                             "v", False)


def light_table_wait():
    """A session whose table stays light: it waits, asking again and again."""
    def light(casino, table):
        begun.set()
        return True
    recorder.answers["is_light"] = light
    recorder.answers["speak_message"] = None
    Quorvex.Quorvex_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 10, 100, "high",
                             "to@example.invalid", "v", False)


def odds_stage(stage):
    """The exact odds' work, inside `stage`: every poll there is a checkpoint
    that pauses two milliseconds (letting the lock go and taking it back,
    where the exiting interpreter ends the thread), so that even the shortest
    stage lasts tens of milliseconds."""
    import _quorvex_odds_probe as probe
    from quorvex_odds import SOLVE_MEMORY_LIMIT, STATE_LIMIT

    def checkpoint(name):
        if name == stage:
            begun.set()
            time.sleep(0.002)

    def run():
        probe.watched_solve(0.1, 5000, 500, 2500, None, STATE_LIMIT, SOLVE_MEMORY_LIMIT,
                            checkpoint, stage)
    return run


def odds_call():
    """The public call; begun once its native work has started (the profile
    sees the call of the chain's solve)."""
    from quorvex_odds import odds

    def profile(frame, event, arg):
        if event == "c_call" and getattr(arg, "__name__", "") == "solve":
            begun.set()
    sys.setprofile(profile)
    odds(1, 250000, 125000, 250000)


CALLS = {
    "estimate": lambda: generator_moved(estimate),
    "endless": lambda: generator_moved(endless),
    "optimal": lambda: generator_moved(optimal),
    "settings_wait": lambda: settings_wait,
    "light_table_wait": lambda: light_table_wait,
    **{f"odds_{stage}": (lambda stage=stage: odds_stage(stage))
       for stage in ("build", "reduce", "fill", "factor", "solve")},
    "odds": lambda: odds_call,
}


def main(name, delay_ms):
    call = CALLS[name]()
    thread = threading.Thread(target=call, daemon=True)
    thread.start()
    if not begun.wait(60):
        print(f"{name}: the call never began", file=sys.stderr)
        return 3
    time.sleep(delay_ms / 1000)
    if not thread.is_alive():
        print(f"{name}: the call ended before the exit", file=sys.stderr)
        return ENDED_FIRST
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], float(sys.argv[2])))

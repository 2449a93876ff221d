"""How the host's other threads fare while the module's calls run natively.

Run with `./run bench turns`. In one run, for a long estimate and for an
endless simulation, each beside the plain-Python statement of the same call
(tests/oracle.py), it prints:

- the ticks per second of a thread that sleeps 1 ms between ticks, and the
  longest gap between two of its ticks, while the call runs for a fixed
  stretch of time (a real SIGALRM ends it where the platform has one);
- the delay from the moment a thread is due to call _thread.interrupt_main()
  (a host's UI thread or timer stopping the work) to the KeyboardInterrupt
  reaching the caller: the delay includes the wait for the interpreter lock.

Beside the figures it prints the targets: the longest gap at most six
switch intervals, at least half the plain-Python statement's ticks, and a
thread's Ctrl+C seen within 50 ms. Benchmarks report; they never fail.

Options (./run bench turns --help): --seconds S (the stretch of each tick
run, default 2), --interrupts N (interrupts timed per call, default 5).
A Ctrl+C of the user's own ends the run with one line and exit status 130.
"""

import _thread
import os
import random
import signal
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "standins"))  # Rotavo, Live_Graph
sys.path.insert(0, os.path.join(ROOT, "tests"))              # oracle
sys.path.append(os.path.join(ROOT, "devhost"))  # the option rules; after the stand-ins

import options  # noqa: E402

PROG = "./run bench turns"
Quorvex = probe = oracle = None  # imported by load() once the options are checked


def load():
    global Quorvex, probe, oracle
    import Quorvex
    import _quorvex_probe as probe
    import oracle

ESTIMATE = (1, 10**5, 10**4, 10**5)   # 10000 plays of about 10^5 spins each
ENDLESS = (1, 1e20, 1e6, 1e20)         # the bet vanishes in the balance's rounding
SEED = 2026
INTERRUPT_DUE = 0.2                    # seconds into the call
CTRL_C_TARGET = 0.050


class Stretch(BaseException):
    """Ends a call once its stretch of time is over."""


def calls():
    """(name, call) pairs: the module on both state accesses, and the
    plain-Python statement, for the estimate and the endless play."""
    def on(access, function):
        def run(*args):
            probe.set_access(access)
            try:
                return function(*args)
            finally:
                probe.set_access("direct")
        return run
    return [
        ("estimate", [
            ("plain Python", lambda: oracle.percentage(*ESTIMATE, True)),
            ("module", lambda: Quorvex.Quorvex_Percentage(*ESTIMATE, True)),
            ("module, tuple access", lambda: on("tuple", probe.Quorvex_Percentage)(*ESTIMATE, True)),
        ]),
        ("endless simulation", [
            ("plain Python", lambda: oracle.simulator(*ENDLESS)),
            ("module", lambda: Quorvex.Quorvex_Simulator(*ENDLESS)),
            ("module, tuple access", lambda: on("tuple", probe.Quorvex_Simulator)(*ENDLESS)),
        ]),
    ]


def for_a_stretch(call, seconds):
    """Runs `call` for `seconds` and stops it there (a call that ends
    sooner just ends). The stop is a real SIGALRM where there is one, which
    needs no thread to get the lock; elsewhere a timer thread's
    interrupt_main(), which does."""
    if hasattr(signal, "setitimer"):
        def stop(signum, frame):
            raise Stretch()
        old = signal.signal(signal.SIGALRM, stop)
        signal.setitimer(signal.ITIMER_REAL, seconds)
        try:
            call()
        except Stretch:
            pass
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, old)
        return
    timer = threading.Timer(seconds, _thread.interrupt_main)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        pass
    finally:
        timer.cancel()
        timer.join()


def ticks_during(call, seconds):
    """(ticks per second, longest gap in seconds) of a 1 ms ticker thread
    while `call` runs for its stretch."""
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            time.sleep(0.001)
            ticks.append(time.perf_counter())

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.02)  # the ticker is ticking before the call starts
        random.seed(SEED)
        start = time.perf_counter()
        for_a_stretch(call, seconds)
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    inside = [t for t in ticks if start <= t <= end]
    marks = [start] + inside + [end]
    gap = max(b - a for a, b in zip(marks, marks[1:]))
    return len(inside) / (end - start), gap


def interrupt_delay(call):
    """Seconds from the moment a thread is due to interrupt the main thread
    to the KeyboardInterrupt reaching the caller."""
    due = []
    pressed = threading.Event()

    def interrupter():
        due.append(time.perf_counter() + INTERRUPT_DUE)
        time.sleep(INTERRUPT_DUE)
        pressed.set()
        _thread.interrupt_main()

    thread = threading.Thread(target=interrupter)
    random.seed(SEED)
    thread.start()
    try:
        call()
        return None  # ended on its own
    except KeyboardInterrupt:
        if not pressed.is_set():
            raise  # the user's own Ctrl+C, before the thread's
        return time.perf_counter() - due[0]
    finally:
        thread.join()


def verdict(ok):
    return "met" if ok else "NOT met"


def checked(args):
    args.seconds = options.seconds(args.seconds, "--seconds")
    args.interrupts = options.count(args.interrupts, "--interrupts")
    return args


def main(argv=None):
    parser = options.Parser(prog=PROG, description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", default="2", metavar="S",
                        help="how long each tick run lets a call go on, in seconds, above 0 "
                             "(default %(default)s)")
    parser.add_argument("--interrupts", default="5", metavar="N",
                        help="interrupts timed per call, at least 1 (default %(default)s)")
    args = options.parse(parser, checked, argv)
    load()
    # Started in the background by a shell without job control, the process
    # ignores SIGINT, and interrupt_main() would press nothing.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    interval = sys.getswitchinterval()
    gap_target = 6 * interval
    print("switch interval %.1f ms; targets: longest gap <= %.1f ms (6 intervals), ticks >= half"
          " of plain Python's, a thread's Ctrl+C within %.0f ms" % (
              interval * 1e3, gap_target * 1e3, CTRL_C_TARGET * 1e3))
    print("estimate: Quorvex_Percentage%s; endless simulation: Quorvex_Simulator%s; %.1f s a tick run"
          % (ESTIMATE + (True,), ENDLESS, args.seconds))
    print()
    print("%-20s %-22s %8s %8s %-24s %12s %12s %-8s" % (
        "workload", "call", "ticks/s", "gap ms", "gap, ticks", "Ctrl+C ms", "(median)", "Ctrl+C"))
    for workload, rows in calls():
        plain_rate = None
        for name, call in rows:
            rate, gap = ticks_during(call, args.seconds)
            if plain_rate is None:
                plain_rate = rate
            delays = [interrupt_delay(call) for _ in range(args.interrupts)]
            seen = [d for d in delays if d is not None]
            worst = max(seen) if seen else float("nan")
            middle = statistics.median(seen) if seen else float("nan")
            targets = "%s, %s" % (verdict(gap <= gap_target), verdict(rate >= plain_rate / 2))
            ctrl_c = verdict(len(seen) == len(delays) and worst <= CTRL_C_TARGET)
            print("%-20s %-22s %8.0f %8.1f %-24s %12.1f %12.1f %-8s" % (
                workload, name, rate, gap * 1e3, targets, worst * 1e3, middle * 1e3, ctrl_c))
        print()
    print("ticks/s and gap: the ticker during the call; Ctrl+C: the longest delay of %d"
          " interrupts (and their median)" % args.interrupts)


if __name__ == "__main__":
    sys.exit(options.run(main, PROG))

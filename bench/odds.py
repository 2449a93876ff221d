"""Benchmarks of the exact odds (quorvex_odds), measured in one run.

    ./run bench odds [--repeat N] [--no-presses]

1. (1, 1000, 50, 500): the exact answer (chain built and solved) beside one
   10000-play estimate of Quorvex_Percentage, as a ratio (best of N each,
   after one call of each to warm up).
2. Large chains, each solved in a process of its own so that its peak memory
   is its own: about a million states, the most playing states the limits
   admit (a table limit caps the bet), and without a table limit the one of
   the earlier band solve's limit and the largest the state limit admits.
   For each: playing states, ends, roots, the solve's storage, build and
   solve times, peak memory, the longest a thread ticking every millisecond
   waited for the interpreter lock, and per stage its time and the longest
   stretch between two of its checkpoints (the test probe's watch).
3. Ctrl+C on the large chains: in every stage, SIGINT sent to the main
   thread by a timer started at the stage's first checkpoint (after a share
   of the stage's time in a watched run), and the time from the signal to the
   KeyboardInterrupt the call raises, by the stage the signal came in (POSIX:
   signal.pthread_kill).
"""

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "standins"))  # Rotavo, Live_Graph

from bench import best  # noqa: E402  (bench/bench.py, beside this file)
import options  # noqa: E402  (devhost's, on the path that bench.py sets)

PROG = "./run bench odds"
quorvex_odds = None  # imported once the options are checked

SMALL = (1, 1000, 50, 500)
STAGES = ("build", "reduce", "fill", "factor", "solve", "free")
LARGE = [
    ("about a million states", (0.1, 50000, 10000, 25000), 5, (0.25, 0.75)),
    ("most states the limits admit", (0.05, 50000, 10000, 25000), 5, (0.25, 0.75)),
    ("no table limit (the band's largest)", (1, 30000, 15000, 30000), None, (0.25, 0.75)),
    ("no table limit, most states", (1, 250000, 125000, 250000), None, (0.5,)),
]


def small_row(repeat):
    import Quorvex

    def estimate():
        random.seed(2026)
        return Quorvex.Quorvex_Percentage(*SMALL, True)

    def exact():
        return quorvex_odds.odds(*SMALL)

    estimate(), exact()
    t_estimate, share = best(repeat, estimate)
    t_exact, o = best(repeat, exact)
    print(f"{SMALL}: one 10000-play estimate {1e3 * t_estimate:.3f} ms ({share}%); "
          f"exact (chance {o.won:.5f}, {o.states} states) {1e3 * t_exact:.3f} ms")
    print(f"exact / estimate = {t_exact / t_estimate:.2f}")


class Ticker:
    """A host thread that ticks every millisecond during the block; its
    longest gap between ticks is the longest the block kept it waiting."""

    def __enter__(self):
        self.longest_gap = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._tick, daemon=True)
        self._thread.start()
        return self

    def _tick(self):
        last = time.perf_counter()
        while not self._stop.wait(0.001):
            now = time.perf_counter()
            self.longest_gap = max(self.longest_gap, now - last)
            last = now

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


class Timeline:
    """The probe's watch: the time of every checkpoint, by stage."""

    def __init__(self):
        self.marks = []  # (stage, perf_counter)
        self.stage = None

    def __call__(self, stage):
        self.stage = stage
        self.marks.append((stage, time.perf_counter()))

    def stages(self, ended):
        """{stage: (began, seconds, longest stretch between two checkpoints)}."""
        out = {}
        for k, (stage, at) in enumerate(self.marks):
            following = self.marks[k + 1][1] if k + 1 < len(self.marks) else ended
            began, _, longest = out.get(stage, (at, 0.0, 0.0))
            out[stage] = (began, following - began, max(longest, following - at))
        return out


def watched(amounts, table_limit, watch):
    import _quorvex_odds_probe as probe
    return probe.watched_solve(*amounts, table_limit, quorvex_odds.STATE_LIMIT, quorvex_odds.SOLVE_MEMORY_LIMIT,
                               watch, None)


def measure(amounts, table_limit):
    """One large chain solved here, unwatched then watched; its figures."""
    with Ticker() as ticker:
        o = quorvex_odds.odds(*amounts, table_limit=table_limit)
    timeline = Timeline()
    watched(amounts, table_limit, timeline)
    stages = timeline.stages(time.perf_counter())
    peak = None
    try:
        import resource

        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # MB (Linux: kB)
    except ImportError:
        pass
    return {"states": o.states, "ends": o.ends, "roots": o.roots, "solve_mb": o.solve_bytes / 2**20,
            "build": o.build_seconds, "solve": o.solve_seconds, "won": o.won, "peak_mb": peak,
            "gap": ticker.longest_gap, "stages": {s: stages[s][1:] for s in stages}}


class Presser(Timeline):
    """A Timeline that, at the first checkpoint of `stage`, starts a timer
    that sends SIGINT to the main thread `delay` seconds later."""

    def __init__(self, stage, delay):
        super().__init__()
        self.target, self.timer, self.pressed = stage, threading.Timer(delay, self.press), None

    def __call__(self, stage):
        if stage == self.target and self.stage != stage:
            self.timer.start()
        super().__call__(stage)

    def press(self):
        self.pressed = (self.stage, time.perf_counter())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)


def press_delays(amounts, table_limit, shares):
    """{stage: [seconds from SIGINT to KeyboardInterrupt, ...]}, by the stage
    the signal came in, for presses at each share of each stage's time (in a
    watched run without presses)."""
    timeline = Timeline()
    watched(amounts, table_limit, timeline)
    stages = timeline.stages(time.perf_counter())
    delays = {}
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for stage in STAGES:
        for share in shares:
            presser = Presser(stage, share * stages[stage][1])
            try:
                try:
                    watched(amounts, table_limit, presser)
                except KeyboardInterrupt:
                    stopped = time.perf_counter()
                    delays.setdefault(presser.pressed[0], []).append(stopped - presser.pressed[1])
                else:  # pressed after the call, if at all: no stage's delay
                    if presser.timer.is_alive():
                        presser.timer.join()
                    for _ in range(10000):
                        pass
            except KeyboardInterrupt:
                pass
            finally:
                presser.timer.cancel()
                if presser.timer.is_alive():
                    presser.timer.join()
    return delays


def child(*request):
    done = subprocess.run([sys.executable, __file__, "--child", json.dumps(request)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["no output"])[-1]
        raise SystemExit(f"{PROG}: the measuring process of {request[:3]!r} failed "
                         f"(exit {done.returncode}): {last}")
    return json.loads(done.stdout)


def large_rows(presses):
    print()
    print(f"large chains (limits: {quorvex_odds.STATE_LIMIT} playing states, a solve's storage of "
          f"{quorvex_odds.SOLVE_MEMORY_LIMIT / 2**30:.0f} GB)")
    print("%-36s %-28s %5s %9s %8s %8s %9s %8s %8s %8s %10s %7s" % (
        "chain", "amounts", "limit", "states", "ends", "roots", "solve MB", "build s", "solve s",
        "peak MB", "won", "gap ms"))
    found = []
    for name, amounts, table_limit, shares in LARGE:
        r = child("measure", amounts, table_limit)
        peak = "-" if r["peak_mb"] is None else f"{r['peak_mb']:.0f}"
        print("%-36s %-28s %5s %9d %8d %8d %9.1f %8.2f %8.2f %8s %10.3g %7.1f" % (
            name, amounts, table_limit, r["states"], r["ends"], r["roots"], r["solve_mb"], r["build"],
            r["solve"], peak, r["won"], 1e3 * r["gap"]), flush=True)
        found.append((name, amounts, table_limit, shares, r))
    print()
    print("per stage: its seconds / the longest stretch between two of its checkpoints (ms); the build "
          "also looks at the signals at every state")
    print("%-36s " % "chain" + " ".join("%16s" % s for s in STAGES))
    for name, _, _, _, r in found:
        print("%-36s " % name + " ".join(
            "%16s" % (f"{r['stages'][s][0]:.3f} / {1e3 * r['stages'][s][1]:.1f}" if s in r["stages"] else "-")
            for s in STAGES), flush=True)
    if not presses:
        return
    print()
    print("Ctrl+C (SIGINT) to KeyboardInterrupt, ms, by the stage the signal came in (each press at a share "
          "of the stage's time); target 100")
    print("%-36s " % "chain" + " ".join("%16s" % s for s in STAGES))
    for name, amounts, table_limit, shares, _ in found:
        delays = child("presses", amounts, table_limit, shares)
        print("%-36s " % name + " ".join(
            "%16s" % (" ".join(f"{1e3 * d:.1f}" for d in delays[s]) if s in delays else "-") for s in STAGES),
            flush=True)


def checked(args):
    args.repeat = options.count(args.repeat, "--repeat")
    return args


def main(argv=None):
    global quorvex_odds
    p = options.Parser(prog=PROG, description=__doc__.splitlines()[0],
                       formatter_class=argparse.RawDescriptionHelpFormatter,
                       epilog="\n".join(__doc__.splitlines()[4:]))
    p.add_argument("--repeat", default="50", metavar="N",
                   help="best of N runs for the small chain's timings, at least 1 "
                        "(default %(default)s)")
    p.add_argument("--no-presses", action="store_true",
                   help="leave out the Ctrl+C measurements (default: they are made)")
    p.add_argument("--child", help=argparse.SUPPRESS)  # one measurement, in a process of its own
    args = options.parse(p, checked, argv)
    import quorvex_odds
    if args.child:
        job, amounts, table_limit, *rest = json.loads(args.child)
        if job == "measure":
            print(json.dumps(measure(tuple(amounts), table_limit)))
        else:
            print(json.dumps(press_delays(tuple(amounts), table_limit, rest[0])))
        return 0
    small_row(args.repeat)
    large_rows(not args.no_presses)
    return 0


if __name__ == "__main__":
    sys.exit(options.run(main, PROG))

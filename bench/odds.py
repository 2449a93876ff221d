"""Benchmarks of the exact odds (quorvex_odds), measured in one run.

    ./run bench odds [--repeat N]

1. (1, 1000, 50, 500): the exact answer (chain built and solved) beside one
   10000-play estimate of Quorvex_Percentage, as a ratio (best of N each,
   after one call of each to warm up), with the roots' system solved as a
   band (the default) and by the sparse LU (band_limit=0).
2. Large chains, each solve in a process of its own so that its peak memory
   is its own, by both solvers: about a million states, the most playing
   states the limits admit (a table limit caps the bet, so the system stays
   narrow), and the largest chain without a table limit the factor's limit
   admits. For each: playing states, ends, the roots' band or the sparse
   factor's true size, build and solve times, peak memory, and the longest
   a thread ticking every millisecond waited for the interpreter lock.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import threading
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "standins"))  # Rotavo, Live_Graph

from bench import best  # noqa: E402  (bench/bench.py, beside this file)
import options  # noqa: E402  (devhost's, on the path that bench.py sets)

PROG = "./run bench odds"
quorvex_odds = None  # imported once the options are checked

SMALL = (1, 1000, 50, 500)
LARGE = [
    ("about a million states", (0.1, 50000, 10000, 25000), 5),
    ("most states the limits admit", (0.05, 50000, 10000, 25000), 5),
    ("largest without a table limit", (1, 30000, 15000, 30000), None),
]


def small_row(repeat):
    import Quorvex

    def estimate():
        random.seed(2026)
        return Quorvex.Quorvex_Percentage(*SMALL, True)

    def exact(band_limit):
        return lambda: quorvex_odds.odds(*SMALL, band_limit=band_limit)

    for warm_up in (estimate, exact(quorvex_odds.BAND_LIMIT), exact(0)):
        warm_up()
    t_estimate, share = best(repeat, estimate)
    t_band, o = best(repeat, exact(quorvex_odds.BAND_LIMIT))
    t_sparse, _ = best(repeat, exact(0))
    print(f"{SMALL}: one 10000-play estimate {1e3 * t_estimate:.3f} ms ({share}%); "
          f"exact (chance {o.won:.5f}, {o.states} states) {1e3 * t_band:.3f} ms with the band, "
          f"{1e3 * t_sparse:.3f} ms with the sparse LU")
    print(f"exact / estimate = {t_band / t_estimate:.2f} (band), {t_sparse / t_estimate:.2f} (sparse LU)")


def measure(amounts, table_limit, band_limit):
    """One large chain built and solved here; its figures as a dict."""
    from scipy.sparse.linalg import splu

    from quorvex_odds import _chain, solve

    seen = {"solver": "band"}
    factorise, build_system = splu, _chain.build_system

    def counting_splu(matrix, *args, **kwargs):
        lu = factorise(matrix, *args, **kwargs)
        seen.update(solver="sparse LU", size=lu.L.nnz + lu.U.nnz)
        return lu

    def measuring_build(*args):
        system = build_system(*args)
        if "band" in system:
            seen["size"] = len(system["band"])
        return system

    solve.splu = counting_splu  # to read the factor's true size
    solve._chain = types.SimpleNamespace(build_system=measuring_build, solve_band=_chain.solve_band)
    with Ticker() as ticker:
        o = quorvex_odds.odds(*amounts, table_limit=table_limit, band_limit=band_limit)
    peak = None
    try:
        import resource

        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # MB (Linux: kB)
    except ImportError:
        pass
    return {"states": o.states, "ends": o.ends, "solver": seen["solver"], "size": seen["size"],
            "build": o.build_seconds, "solve": o.solve_seconds, "won": o.won, "peak_mb": peak,
            "gap": ticker.longest_gap}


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


def large_rows():
    print()
    print(f"large chains (limits: {quorvex_odds.STATE_LIMIT} playing states, a factor estimated at "
          f"{quorvex_odds.FACTOR_LIMIT:.3g} numbers; a band of at most {quorvex_odds.BAND_LIMIT:.3g} numbers)")
    print("%-30s %-28s %6s %10s %9s %-10s %10s %8s %8s %9s %9s %8s" % (
        "chain", "amounts", "limit", "states", "ends", "solver", "numbers", "build s",
        "solve s", "peak MB", "won", "gap ms"))
    for name, amounts, table_limit in LARGE:
        for band_limit in (quorvex_odds.BAND_LIMIT, 0):
            child = subprocess.run([sys.executable, __file__, "--measure",
                                    json.dumps([amounts, table_limit, band_limit])],
                                   capture_output=True, text=True)
            if child.returncode != 0:
                last = (child.stderr.strip().splitlines() or ["no output"])[-1]
                raise SystemExit(f"{PROG}: the measuring process of {name!r} failed "
                                 f"(exit {child.returncode}): {last}")
            r = json.loads(child.stdout)
            peak = "-" if r["peak_mb"] is None else f"{r['peak_mb']:.0f}"
            print("%-30s %-28s %6s %10d %9d %-10s %10.3g %8.2f %8.2f %9s %9.3g %8.1f" % (
                name, amounts, table_limit, r["states"], r["ends"], r["solver"], r["size"],
                r["build"], r["solve"], peak, r["won"], 1e3 * r["gap"]), flush=True)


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
    p.add_argument("--measure", help=argparse.SUPPRESS)  # one large chain, in a child
    args = options.parse(p, checked, argv)
    import quorvex_odds
    if args.measure:
        amounts, table_limit, band_limit = json.loads(args.measure)
        print(json.dumps(measure(tuple(amounts), table_limit, band_limit)))
        return 0
    small_row(args.repeat)
    large_rows()
    return 0


if __name__ == "__main__":
    sys.exit(options.run(main, PROG))

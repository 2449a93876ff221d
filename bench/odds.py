"""Benchmarks of the exact odds (quorvex_odds), measured in one run.

    .venv/bin/python bench/odds.py [--repeat N]     (after ./run has built the plug-in)

1. (1, 1000, 50, 500): the exact answer (chain built and solved) beside one
   10000-play estimate of Quorvex_Percentage, as a ratio (best of N each).
2. Large chains, each in a process of its own so that its peak memory is its
   own: about a million states, the most playing states the limits admit
   (a table limit caps the bet, so the factor stays lean), and the largest
   chain without a table limit the factor's limit admits. For each: playing
   states, ends, the factor's estimate and true size, build and solve times.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "standins"))  # Rotavo, Live_Graph

import quorvex_odds  # noqa: E402
from bench import best  # noqa: E402  (bench/bench.py, beside this file)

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

    t_exact, exact = best(repeat, lambda: quorvex_odds.odds(*SMALL))
    t_estimate, share = best(repeat, estimate)
    print(f"{SMALL}: exact {1e3 * t_exact:.2f} ms (chance {exact.won:.5f}, {exact.states} states), "
          f"one 10000-play estimate {1e3 * t_estimate:.2f} ms ({share}%); "
          f"exact / estimate = {t_exact / t_estimate:.2f}")


def measure(amounts, table_limit):
    """One large chain built and solved here; its figures as a dict."""
    from scipy.sparse.linalg import splu

    from quorvex_odds import solve

    seen = {}
    factorise = splu

    def counting_splu(matrix, *args, **kwargs):
        lu = factorise(matrix, *args, **kwargs)
        seen["factor"] = lu.L.nnz + lu.U.nnz
        return lu

    solve.splu = counting_splu  # to read the factor's true size
    o = quorvex_odds.odds(*amounts, table_limit=table_limit)
    peak = None
    try:
        import resource

        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # MB (Linux: kB)
    except ImportError:
        pass
    return {"states": o.states, "ends": o.ends, "estimate": o.factor_estimate, "factor": seen["factor"],
            "build": o.build_seconds, "solve": o.solve_seconds, "won": o.won, "peak_mb": peak}


def large_rows():
    print()
    print(f"large chains (limits: {quorvex_odds.STATE_LIMIT} playing states, "
          f"a factor estimated at {quorvex_odds.FACTOR_LIMIT:.3g} numbers)")
    print("%-30s %-28s %6s %10s %9s %10s %10s %8s %8s %9s" % (
        "chain", "amounts", "limit", "states", "ends", "estimate", "factor", "build s",
        "solve s", "peak MB"))
    for name, amounts, table_limit in LARGE:
        child = subprocess.run([sys.executable, __file__, "--measure", json.dumps([amounts, table_limit])],
                               capture_output=True, text=True, check=True)
        r = json.loads(child.stdout)
        peak = "-" if r["peak_mb"] is None else f"{r['peak_mb']:.0f}"
        print("%-30s %-28s %6s %10d %9d %10.3g %10.3g %8.2f %8.2f %9s" % (
            name, amounts, table_limit, r["states"], r["ends"], r["estimate"], r["factor"],
            r["build"], r["solve"], peak))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--measure", help=argparse.SUPPRESS)  # one large chain, in a child
    options = parser.parse_args()
    if options.measure:
        amounts, table_limit = json.loads(options.measure)
        print(json.dumps(measure(tuple(amounts), table_limit)))
        return
    small_row(options.repeat)
    large_rows()


if __name__ == "__main__":
    main()

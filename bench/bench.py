"""Benchmarks: the native module beside the plain-Python statement of the rule.

Run with `./run bench`. For each workload of Quorvex_Percentage it prints the
time of the module and of tests/oracle.py (same seed, same answer), their
ratio, the spins per second, the time the draws alone take natively (the
floor of any exact implementation), and a straightforward native loop over
the same workload (std::mt19937, doubles, nearbyint(x * 100) / 100). Then a
loop of single Quorvex_Simulator calls against the oracle's loop.

Last, the engine's comparison: ns per spin on the three workloads and on
inputs outside the plays in whole cents, and ns per single simulator call,
each build in a process of its own in this one run, for every draws
variant the processor runs (QUORVEX_DRAWS): this build and, given --before
DIR, the Quorvex and _quorvex_probe modules built in DIR (an earlier
revision: `git worktree add /tmp/before REV`, then cmake -S /tmp/before -B
DIR/build -DCMAKE_BUILD_TYPE=Release -DQUORVEX_TEST_PROBE=ON, cmake --build
DIR/build, and the two modules copied from DIR/build's strategy/ and
tests/probe/ to DIR), with the ratios; the engine's figures are one
thread's (QUORVEX_THREADS=1). Then the long estimate (1, 10000, 10000,
10000) with QUORVEX_THREADS=1 and 4 in this process, and their ratio.

Options are checked before any work: a bad one gives one line on standard
error and exit status 2; Ctrl+C gives one line and exit status 130.
"""

import argparse
import importlib.machinery
import json
import os
import random
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "standins"))  # Rotavo, Live_Graph
sys.path.insert(0, os.path.join(ROOT, "tests"))              # oracle
sys.path.append(os.path.join(ROOT, "devhost"))  # the option rules; after the stand-ins

import options  # noqa: E402
from options import Refused  # noqa: E402

PROG = "./run bench"
# the modules a build compared with --before must hold
BEFORE_MODULES = ("Quorvex", "_quorvex_probe")
EXTENSION_SUFFIXES = importlib.machinery.EXTENSION_SUFFIXES
Quorvex = probe = oracle = None  # imported by load() once the options are checked


def load():
    """Imports the plug-in, the probe and the oracle (after --help and the option checks)."""
    global Quorvex, probe, oracle
    import Quorvex
    import _quorvex_probe as probe
    import oracle

WORKLOADS = [(1, 1000, 50, 500), (0.5, 500, 100, 300), (1, 1000, 1000, 1000)]
SINGLE = (1, 100, 10, 100)
SINGLE_CALLS = 2000
SEED = 2026


LEGEND = """\
  oracle        tests/oracle.py, the rule in plain Python, timed once
  module        Quorvex_Percentage, best of the native runs
  ratio         oracle / module
  Mspins/s      the module's spins (settled bets of all 10000 plays) per second, in millions
  draws         the native wheel alone drawing the same numbers: the floor of any exact module
  rule/draws    the module's time beyond the draws, per unit of draw time
  plain loop    a straightforward native loop over the same workload (std::mt19937, doubles,
                nearbyint(x * 100) / 100): not exact, shown for scale
  module/plain  the module's time per spin over the plain loop's
  tuple access  the module reading the generator's state through getstate/setstate tuples"""


def progress(text):
    """A line on standard error as a row starts, so a slow row shows what it is doing."""
    print(text, file=sys.stderr, flush=True)


def best(repeat, function):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def timed_once(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def percentage_rows(repeat):
    print("Quorvex_Percentage (10000 plays; times in ms, best of %d for native code)" % repeat)
    header = ("workload", "oracle", "module", "ratio", "Mspins/s", "draws", "rule/draws",
              "plain loop", "module/plain", "tuple access")
    print(LEGEND)
    print("%-22s %9s %8s %7s %9s %7s %10s %10s %12s %12s" % header)
    for args in WORKLOADS:
        progress("... %s: the plain-Python oracle, then the native timings" % (args,))
        random.seed(SEED)
        t_oracle, expected = timed_once(lambda: oracle.percentage(*args, True))
        oracle_state = random.getstate()

        def module():
            random.seed(SEED)
            return Quorvex.Quorvex_Percentage(*args, True)
        t_module, got = best(repeat, module)
        assert got == expected and random.getstate() == oracle_state, (args, got, expected)
        random.seed(SEED)
        spins = probe.spins_between(random.getstate(), oracle_state, 10**10)

        random.seed(SEED)
        t_draws, _ = best(repeat, lambda: probe.draws(spins))
        t_plain, (_, plain_spins) = best(repeat, lambda: probe.straightforward(*args, 10000, SEED))

        probe.set_access("tuple")

        def tuple_module():
            random.seed(SEED)
            return probe.Quorvex_Percentage(*args, True)
        t_tuple, got_tuple = best(repeat, tuple_module)
        probe.set_access("direct")
        assert got_tuple == expected

        per_spin = t_module / spins
        plain_per_spin = t_plain / plain_spins
        print("%-22s %9.1f %8.2f %6.0fx %9.1f %7.2f %10.2f %10.2f %12.2f %12.2f" % (
            str(args), t_oracle * 1e3, t_module * 1e3, t_oracle / t_module, spins / t_module / 1e6,
            t_draws * 1e3, (t_module - t_draws) / t_draws, t_plain * 1e3,
            per_spin / plain_per_spin, t_tuple * 1e3))
        print("%-22s spins: %d (plain loop %d); ns per spin: module %.2f, draws %.2f, plain %.2f"
              % ("", spins, plain_spins, per_spin * 1e9, t_draws / spins * 1e9,
                 plain_per_spin * 1e9))


def single_rows(repeat):
    print()
    print("%d single Quorvex_Simulator%s calls (times in ms)" % (SINGLE_CALLS, SINGLE))

    def loop(simulate):
        def run():
            random.seed(SEED)
            answers = [simulate(*SINGLE) for _ in range(SINGLE_CALLS)]
            return answers, random.getstate()
        return run

    progress("... %d single calls: the plain-Python oracle, then the module" % SINGLE_CALLS)
    t_oracle, expected = best(max(1, repeat // 2), loop(oracle.simulator))
    t_module, got = best(repeat, loop(Quorvex.Quorvex_Simulator))
    assert got == expected
    probe.set_access("tuple")
    t_tuple, got_tuple = best(repeat, loop(probe.Quorvex_Simulator))
    probe.set_access("direct")
    assert got_tuple == expected
    print("oracle %.2f  module %.2f  ratio %.1fx  (%.2f us a call; with tuple access %.2f ms, %.1fx)" % (
        t_oracle * 1e3, t_module * 1e3, t_oracle / t_module, t_module / SINGLE_CALLS * 1e6,
        t_tuple * 1e3, t_oracle / t_tuple))


# The engine's workloads: the three above, and inputs the plays in whole
# cents do not take or that cross their reach, named for what they are.
ENGINE_WORKLOADS = [(str(args), args) for args in WORKLOADS] + [
    ("three decimals", (0.125, 1000.125, 50.005, 500.375)),
    ("three decimals, odd-cent bet", (0.0015, 2.675, 0.125, 3.375)),
    ("integers near 2**53", (3, 2**53 - 100, 50, 500)),
    ("floats near 2**53", (1.0, 2.0**53 - 4000, 100.0, 1000.0)),
    ("floats at 2**50", (0.25, 2.0**50, 50.0, 500.0)),
]


SINGLE_NAME = "single calls %s" % (SINGLE,)


def engine_worker(repeat):
    """In a process of its own: one line of JSON per engine workload, then
    the single simulator calls (their "spins" are the calls)."""
    variant = probe.draws_variant() if hasattr(probe, "draws_variant") else "(before)"
    for name, args in ENGINE_WORKLOADS:
        def module():
            random.seed(SEED)
            return Quorvex.Quorvex_Percentage(*args, True)
        elapsed, result = best(repeat, module)
        state = random.getstate()
        random.seed(SEED)
        spins = probe.spins_between(random.getstate(), state, 10**10)
        print(json.dumps({"name": name, "seconds": elapsed, "spins": spins, "result": result,
                          "variant": variant}), flush=True)

    simulate = Quorvex.Quorvex_Simulator

    def single():
        random.seed(SEED)
        return [simulate(*SINGLE) for _ in range(SINGLE_CALLS)].count("yes")
    elapsed, result = best(repeat, single)
    print(json.dumps({"name": SINGLE_NAME, "seconds": elapsed, "spins": SINGLE_CALLS, "result": result,
                      "variant": variant}), flush=True)


def run_worker(repeat, pythonpath=None, draws=None):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath + os.pathsep + env.get("PYTHONPATH", "")
    if draws:
        env["QUORVEX_DRAWS"] = draws
    env["QUORVEX_THREADS"] = "1"  # the engine's figures are one thread's
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", "--repeat", str(repeat)],
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["no output"])[-1]
        raise SystemExit(f"{PROG}: the engine's worker process failed (exit {done.returncode}): "
                         f"{last}")
    return {row["name"]: row for row in map(json.loads, done.stdout.splitlines())}


def engine_rows(repeat, before):
    """Every draws variant this processor runs, this build and (given
    --before) the earlier one, each in a process of its own, the two builds
    of a variant one right after the other."""
    print()
    print("Engine: ns per spin of Quorvex_Percentage (10000 plays, best of %d), ns per call of the "
          "single calls; each build and draws variant in its own process" % repeat)
    labels = ["before", "after"] if before else ["after"]
    header = "%-30s %-7s %10s" % ("workload", "draws", "spins") + "".join(" %9s" % label for label in labels)
    if before:
        header += " %13s" % "before/after"
    rows_by_variant = []
    for variant in probe.draw_variants():
        progress("... engine workloads, draws variant %s" % variant)
        builds = [run_worker(repeat, draws=variant)]
        if before:
            builds.insert(0, run_worker(repeat, pythonpath=os.path.abspath(before), draws=variant))
        rows_by_variant.append((variant, builds))
    print(header)
    names = [name for name, _ in ENGINE_WORKLOADS] + [SINGLE_NAME]
    for name in names:
        for variant, builds in rows_by_variant:
            rows = [b[name] for b in builds]
            if len({(r["spins"], r["result"]) for r in rows}) != 1:
                raise AssertionError("the builds disagree on %s: %r" % (name, rows))
            per_spin = [r["seconds"] / r["spins"] * 1e9 for r in rows]
            line = "%-30s %-7s %10d" % (name, variant, rows[0]["spins"]) + "".join(" %9.2f" % ns for ns in per_spin)
            if before:
                line += " %12.2fx" % (per_spin[0] / per_spin[1])
            print(line)


LONG_ESTIMATE = (1, 10000, 10000, 10000)
THREADS = ("1", "4")


def threads_rows(repeat):
    """The long estimate on one thread and on four (QUORVEX_THREADS, read at
    each call), in this one process: the same answer and generator state,
    and the ratio of the times."""
    print()
    print("Long estimate %s on several threads (ms, best of %d; %d cores reported)" % (
        LONG_ESTIMATE, repeat, os.cpu_count() or 0))
    saved = os.environ.get("QUORVEX_THREADS")
    rows = []
    try:
        for threads in THREADS:
            progress("... long estimate, QUORVEX_THREADS=%s" % threads)
            os.environ["QUORVEX_THREADS"] = threads

            def estimate():
                random.seed(SEED)
                return Quorvex.Quorvex_Percentage(*LONG_ESTIMATE, True)
            elapsed, result = best(repeat, estimate)
            rows.append((threads, elapsed, result, random.getstate()))
    finally:
        if saved is None:
            os.environ.pop("QUORVEX_THREADS", None)
        else:
            os.environ["QUORVEX_THREADS"] = saved
    if len({(result, state) for _, _, result, state in rows}) != 1:
        raise AssertionError("the thread counts disagree on %s" % (LONG_ESTIMATE,))
    random.seed(SEED)
    spins = probe.spins_between(random.getstate(), rows[0][3], 10**10)
    for threads, elapsed, result, _ in rows:
        print("QUORVEX_THREADS=%-3s %9.2f ms  %6.2f ns a spin  result %s  spins %d" % (
            threads, elapsed * 1e3, elapsed / spins * 1e9, result, spins))
    print("%s threads against 1: %.2fx faster, same result and generator state" % (
        rows[-1][0], rows[0][1] / rows[-1][1]))


def built_checkout(raw, name="--before"):
    """A folder holding a build's Quorvex and _quorvex_probe modules, as the
    comparison imports them; Refused otherwise."""
    folder = os.path.abspath(raw)
    if not os.path.isdir(folder):
        raise Refused(f"{name} {raw}: no such folder; it must hold an earlier build's "
                      f"{' and '.join(BEFORE_MODULES)} modules (see {PROG} --help)")
    names = os.listdir(folder)
    for module in BEFORE_MODULES:
        if not any(n.startswith(module + ".") and n[len(module):] in EXTENSION_SUFFIXES
                   for n in names):
            raise Refused(f"{name} {raw}: not a built checkout: it holds no {module} module "
                          f"({module}{EXTENSION_SUFFIXES[0]}); build one as {PROG} --help says")
    return folder


def parser():
    p = options.Parser(prog=PROG, description=__doc__.splitlines()[0],
                       formatter_class=argparse.RawDescriptionHelpFormatter,
                       epilog="\n".join(__doc__.splitlines()[2:]))
    p.add_argument("--repeat", default="5", metavar="N",
                   help="best of N runs for each native timing, at least 1 (default %(default)s)")
    p.add_argument("--before", metavar="DIR",
                   help="a folder with an earlier build's Quorvex and _quorvex_probe modules, "
                        "compared in the engine's table (default: none, this build alone)")
    p.add_argument("--engine-only", action="store_true",
                   help="only the engine's comparison (default: every table)")
    p.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    return p


def checked(args):
    args.repeat = options.count(args.repeat, "--repeat")
    if args.before is not None:
        args.before = built_checkout(args.before)
    return args


def main(argv=None):
    args = options.parse(parser(), checked, argv)
    load()
    if args.worker:
        engine_worker(args.repeat)
        return 0
    if not args.engine_only:
        print("state access of the native wheel: %s" % probe.access())
        percentage_rows(args.repeat)
        single_rows(args.repeat)
    engine_rows(args.repeat, args.before)
    threads_rows(args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(options.run(main, PROG))

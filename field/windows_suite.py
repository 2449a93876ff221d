"""The Windows suite: the cross-built wheel, as pip installs it, on python.org's CPython 3.12
for 64-bit Windows, under Wine (field/windows_python.py makes it ready).

1. smoke: field/smoke.py, both modules loaded as a host loads them, and each
   .pyd's exports and DLLs read with pefile (field/dll_check.py);
2. the portable suite: pytest -m "not slow" on the Windows interpreter, in
   parallel workers (tests that need POSIX skip and say why);
3. the differential: field/platform_cases.py on this interpreter (the Linux
   build) and on the Windows one, the two outputs compared line by line;
4. the frozen hosts: tests/installer/test_frozen_host.py and
   tests/test_frozen_bare_host.py (no --hidden-import: the plug-in's hook)
   on the Windows interpreter, PyInstaller's Windows bootloaders in
   one-folder and one-file modes.

Each step's whole output is kept in build/test-logs/windows-STEP.log; the
last line sums them up, e.g. "windows: smoke passed; suite: 1400 passed, 90
skipped; differential: 3210 cases identical; frozen host: 3 passed; all
passed in 12m5s". The exit status is non-zero if any step failed.

    python field/windows_suite.py MODULES_FOLDER [pytest arguments for step 2]
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from windows_python import Failure, WindowsPython  # noqa: E402

LOGS = os.path.join(ROOT, "build", "test-logs")
WINE_FOLDER = os.path.join(ROOT, "build", "wine")
SUITE_TIMEOUT = 4 * 3600  # seconds: a hang fails the step, it does not stop CI for good
TEST_TIMEOUT = 900  # seconds for one test under Wine (pytest-timeout)
PYTEST_CLOSING = re.compile(
    r"^=* *(\d+ (?:passed|failed|skipped|deselected|xfailed|xpassed|errors?|warnings?)\b.*?)"
    r"(?: in [0-9.]+s(?: \([0-9:]+\))?)? *=*$")


def workers():
    """Parallel test processes: the cores this process may use, at most 8."""
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(1, min(8, cores or 1))


def step(name, command, *, env=None, end_all=None):
    """Runs one step with its output on pipes (Wine needs them), shown and
    kept in the step's log; returns (exit status, output). A step still
    running after SUITE_TIMEOUT is ended, with `end_all` (every Wine process
    of the prefix, which may hold the pipe) when given."""
    os.makedirs(LOGS, exist_ok=True)
    print(f"== {name}: {' '.join(command)}", flush=True)
    lines = []
    with open(os.path.join(LOGS, f"windows-{name.replace(' ', '-')}.log"), "w") as log:
        process = subprocess.Popen(command, cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   errors="replace")
        timed_out = threading.Event()

        def end():
            timed_out.set()
            process.kill()
            if end_all is not None:
                end_all()
        watchdog = threading.Timer(SUITE_TIMEOUT, end)
        watchdog.start()
        try:
            for line in process.stdout:
                sys.stdout.write(line)
                log.write(line)
                lines.append(line)
            status = process.wait()
        finally:
            watchdog.cancel()
            watchdog.join()
        if timed_out.is_set():
            lines.append(f"(ended after {SUITE_TIMEOUT} s)\n")
            status = status or 1
    return status, "".join(lines)


def pytest_counts(output):
    """pytest's closing counts ("1400 passed, 90 skipped"), or None."""
    for line in reversed(output.splitlines()):
        match = PYTEST_CLOSING.match(line.strip())
        if match:
            return match.group(1)
    return None


def pytest_step(name, python, args):
    status, output = step(name, python.command("-m", "pytest", "-p", "no:cacheprovider",
                                               f"--timeout={TEST_TIMEOUT}", *args),
                          env=python.environment(), end_all=python.end_all)
    counts = pytest_counts(output)
    if counts is None:
        return False, f"{name}: ended before pytest's closing line (exit {status})"
    if status != 0 and "failed" not in counts and "error" not in counts:
        return False, f"{name}: {counts}, then failed (exit {status})"
    return status == 0, f"{name}: {counts}"


def compare_cases(linux, windows):
    """(same, text): the two outputs of platform_cases held line by line."""
    with open(linux, encoding="utf-8") as f:
        left = f.read().splitlines()
    with open(windows, encoding="utf-8") as f:
        right = f.read().splitlines()
    for number, (a, b) in enumerate(zip(left, right), 1):
        if a != b:
            first, second = json.loads(a), json.loads(b)
            keys = sorted(k for k in set(first) | set(second) if first.get(k) != second.get(k))
            print(f"case {number} ({first.get('call')}, {first.get('args', first.get('variant'))}) "
                  f"differs in {', '.join(keys)}:")
            for key in keys:
                print(f"  {key}: Linux {first.get(key)!r}\n  {' ' * len(key)}  Windows "
                      f"{second.get(key)!r}")
            return False, f"differential: case {number} of {len(left)} differs"
    if len(left) != len(right) or not left:
        return False, f"differential: {len(left)} cases on Linux, {len(right)} on Windows"
    return True, f"differential: {len(left)} cases identical"


def differential(python):
    with tempfile.TemporaryDirectory() as folder:
        outputs = {}
        for side, command, env in [
                ("Linux", [sys.executable], None),
                ("Windows", python.command(), python.environment())]:
            path = os.path.join(folder, f"{side.lower()}.jsonl")
            shown = python.windows_path(path) if side == "Windows" else path
            status, _ = step(f"differential {side}",
                             [*command, os.path.join(HERE, "platform_cases.py"), shown], env=env,
                             end_all=python.end_all)
            if status != 0:
                return False, f"differential: the {side} run failed (exit {status})"
            outputs[side] = path
        return compare_cases(outputs["Linux"], outputs["Windows"])


def main(argv):
    started = time.monotonic()
    modules, pytest_args = argv[0], argv[1:]
    python = WindowsPython(WINE_FOLDER)
    python.unpack()
    python.use_modules(modules)
    results = []
    with python.session():
        print(f"== the Windows interpreter: {python.check_version()}", flush=True)
        status, _ = step("smoke", python.command(os.path.join("field", "smoke.py")),
                         env=python.environment(), end_all=python.end_all)
        results.append((status == 0, f"smoke {'passed' if status == 0 else 'FAILED'}"))
        results.append(pytest_step("suite", python,
                                   ["-m", "not slow", "-n", str(workers()), "--durations=15",
                                    *(pytest_args or ["tests"])]))
        results.append(differential(python))
        results.append(pytest_step("frozen host", python,
                                   ["-m", "slow", "tests/installer/test_frozen_host.py",
                                    "tests/test_frozen_bare_host.py"]))
    minutes, seconds = divmod(round(time.monotonic() - started), 60)
    passed = all(ok for ok, _ in results)
    print(f"windows: {'; '.join(text for _, text in results)}; "
          f"{'all passed' if passed else 'FAILED'} in {minutes}m{seconds}s")
    return 0 if passed else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as failure:
        sys.exit(f"error: {failure}")

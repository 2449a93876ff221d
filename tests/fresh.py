"""Running a piece of test code in a fresh interpreter.

The child gets this process's sys.path, so it finds the same build of the
module and the same recording stand-ins of the host's modules (or, when a
test says so, a sys.path without them).
"""

import subprocess
import sys
import textwrap

STANDINS_DIR_NAME = "standins"


def run_python(code, *, path=None, timeout=60):
    """Runs `code` in a new interpreter with `path` (default: this sys.path)
    as its sys.path; the completed process, output as text."""
    path = list(sys.path if path is None else path)
    preamble = f"import sys\nsys.path[:] = {path!r}\n"
    return subprocess.run(
        [sys.executable, "-c", preamble + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def path_without_standins():
    """This sys.path with the stand-ins of the host's modules left out."""
    return [p for p in sys.path if not p.rstrip("/\\").endswith(STANDINS_DIR_NAME)]

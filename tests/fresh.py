"""Running a piece of test code in a fresh interpreter.

The child gets this process's sys.path, so it finds the same build of the
module and the same recording stand-ins of the host's modules (or, when a
test says so, a sys.path without any of the host's modules).
"""

import os
import subprocess
import sys
import textwrap

HOST_MODULES = ("Rotavo", "Live_Graph")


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


def provides_host_module(folder):
    folder = folder or os.curdir
    return any(os.path.exists(os.path.join(folder, name + ".py")) or os.path.isdir(os.path.join(folder, name))
               for name in HOST_MODULES)


def path_without_host_modules():
    """This sys.path without the folders that hold a Rotavo or Live_Graph
    (the recording stand-ins, the virtual table)."""
    return [p for p in sys.path if not provides_host_module(p)]


# How a fresh interpreter starts a second interpreter of its process and runs
# `code` there: each defines `run(code)`, once `pytest.importorskip(NEEDS[kind])`
# has found the module it needs.
SECOND_INTERPRETERS = {
    # The legacy kind of sub-interpreter, which lets single-phase modules try to load.
    "legacy": "import _testcapi\nrun = _testcapi.run_in_subinterp",
    # The isolated kind of the interpreters module.
    "isolated": "import _xxsubinterpreters as interpreters\n"
                "def run(code):\n"
                "    interp = interpreters.create()\n"
                "    interpreters.run_string(interp, code)\n"
                "    interpreters.destroy(interp)",
}
NEEDS = {"legacy": "_testcapi", "isolated": "_xxsubinterpreters"}

"""Both modules inside a frozen host: a tiny host application
(frozen_host_app.py) frozen with PyInstaller, in one-folder and one-file
modes, with the host's page and script as data of the bundle, devhost's
virtual table as `Rotavo` and the recording `Live_Graph`.

Each frozen program runs twice and is held against the same program run
unfrozen in this test run's interpreter: the installer patches the files in
the bundle folder (sys._MEIPASS) and only once, the success percentage and
the generator after it are the same for the same seed, and the live session
ends with the same record. Everything is made in temporary folders."""

import hashlib
import importlib.util
import json
import os
import shutil
import subprocess
import sys

import pytest

from frozen_program import TIMEOUT, last_line
from installer_support import FRONT_END, MODULE, PAGE, SCRIPT, read_bytes

pytestmark = pytest.mark.slow

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
APP = "frozen_host_app"

# The program's own sources and what it imports, from the project.
SOURCES = [
    os.path.join(HERE, f"{APP}.py"),
    os.path.join(ROOT, "devhost", "Rotavo.py"),
    os.path.join(ROOT, "devhost", "virtual_table.py"),
    os.path.join(ROOT, "devhost", "virtual_clock.py"),
    os.path.join(ROOT, "devhost", "part_files.py"),
    os.path.join(ROOT, "tests", "standins", "Live_Graph.py"),
    os.path.join(ROOT, "tests", "standins", "recorder.py"),
]
MODULES = [MODULE, "Quorvex"]


def module_file(name):
    spec = importlib.util.find_spec(name)
    assert spec is not None and spec.origin, f"{name} is not built or not on sys.path"
    return spec.origin


@pytest.fixture(scope="module")
def program(tmp_path_factory):
    """A folder with the program, its imports, both modules and the host's
    page and script, as the host's build would lay them out."""
    if importlib.util.find_spec("PyInstaller") is None:
        pytest.fail("PyInstaller is not installed (the dependency group dev of pyproject.toml lists it)")
    folder = tmp_path_factory.mktemp("program")
    for path in SOURCES + [module_file(m) for m in MODULES]:
        shutil.copy(path, folder)
    for name in (PAGE, SCRIPT):
        shutil.copy(os.path.join(FRONT_END, name), folder)
    return folder


def run(command, appdata, **kwargs):
    return json.loads(last_line(command, appdata, **kwargs))


@pytest.fixture(scope="module")
def unfrozen(program, tmp_path_factory):
    """The same program run by this test run's interpreter, in a copy of
    the folder: the reference answers and the patched page and script."""
    folder = tmp_path_factory.mktemp("unfrozen") / "program"
    shutil.copytree(program, folder)
    seen = run([sys.executable, str(folder / f"{APP}.py")], tmp_path_factory.mktemp("appdata"),
               cwd=folder)
    assert not seen["frozen"] and seen["bundle"] is None
    assert seen["page"] == str(folder / PAGE)
    return seen


def freeze(program, folder, mode):
    """The frozen program, made with the work and output folders in `folder`."""
    command = [sys.executable, "-m", "PyInstaller", "--noconfirm", "--log-level", "WARN",
               f"--{mode}", "--name", "host",
               "--distpath", str(folder / "dist"), "--workpath", str(folder / "work"),
               "--specpath", str(folder), "--paths", str(program),
               *[a for m in MODULES + ["Rotavo", "Live_Graph"] for a in ("--hidden-import", m)],
               "--add-data", f"{program / PAGE}{os.pathsep}.",
               "--add-data", f"{program / SCRIPT}{os.pathsep}.",
               str(program / f"{APP}.py")]
    # PyInstaller's cache in a folder of this freeze's own: test runs side
    # by side (the plain and the sanitizer suites) would share the user's.
    env = dict(os.environ, PYINSTALLER_CONFIG_DIR=str(folder / "pyinstaller-cache"))
    done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT, cwd=folder,
                          env=env)
    assert done.returncode == 0, done.stderr[-4000:]
    name = "host.exe" if sys.platform == "win32" else "host"
    if mode == "onefile":
        return folder / "dist" / name, None
    return folder / "dist" / "host" / name, folder / "dist" / "host" / "_internal"


def digest(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def assert_same_answers(seen, unfrozen):
    assert seen["frozen"]
    assert seen["percentage"] == unfrozen["percentage"]
    assert seen["next_draw"] == unfrozen["next_draw"]
    assert seen["record"] == unfrozen["record"]
    assert seen["graph_calls"] == unfrozen["graph_calls"]
    assert seen["problems"] == []


def assert_patched_once(seen, unfrozen):
    assert (seen["options"], seen["containers"], seen["calls"], seen["functions"]) == (1, 1, 1, 1)
    assert seen["page_text"] == unfrozen["page_text"]
    assert seen["script_text"] == unfrozen["script_text"]


def test_the_unfrozen_reference_is_a_whole_session(unfrozen):
    record = unfrozen["record"]
    assert record[0] == "24/12/2026"
    assert record[7] in ("Won", "Lost", "Table Limit", "Tied")
    assert abs(unfrozen["table_balance"] - record[6]) < 0.005
    assert 0 < unfrozen["percentage"] < 100
    assert unfrozen["problems"] == []
    assert_patched_once(unfrozen, unfrozen)


@pytest.mark.parametrize("mode", ["onedir", "onefile"])
def test_a_frozen_host_runs_both_modules_twice(program, unfrozen, tmp_path, mode):
    executable, bundle = freeze(program, tmp_path, mode)
    untouched = {name: read_bytes(program / name) for name in (PAGE, SCRIPT)}
    unpacked = tmp_path / "unpacked"  # where a one-file program unpacks itself
    unpacked.mkdir()
    environment = dict(os.environ, TMPDIR=str(unpacked), TMP=str(unpacked), TEMP=str(unpacked))
    before = digest(executable)

    runs = [run([str(executable)], tmp_path / f"appdata{i}", env=environment) for i in (1, 2)]

    for seen in runs:
        assert_same_answers(seen, unfrozen)
        assert_patched_once(seen, unfrozen)
        # The installer works in the bundle folder, never elsewhere.
        assert seen["page"] == os.path.join(seen["bundle"], PAGE)
        assert seen["script"] == os.path.join(seen["bundle"], SCRIPT)
        assert os.path.dirname(seen["installer_file"]) == seen["bundle"]
    if mode == "onedir":
        # Both runs in the one bundle folder: the second found it patched.
        assert [os.path.realpath(s["bundle"]) for s in runs] == [os.path.realpath(bundle)] * 2
        # Read in the platform's text mode, as the program reads them.
        assert (bundle / PAGE).read_text() == unfrozen["page_text"]
        assert (bundle / SCRIPT).read_text() == unfrozen["script_text"]
    else:
        # Each run patched its own unpacked copy, which went with it.
        assert runs[0]["bundle"] != runs[1]["bundle"]
        for seen in runs:
            assert os.path.dirname(seen["bundle"]) == str(unpacked)
            assert not os.path.exists(seen["bundle"])
        assert digest(executable) == before
    # The sources of the freeze stay as they were.
    assert {name: read_bytes(program / name) for name in (PAGE, SCRIPT)} == untouched

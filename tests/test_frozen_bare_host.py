"""A bare host frozen with PyInstaller from the installed plug-in, with no
--hidden-import: the host imports only its own Rotavo and Live_Graph and
then the two modules, none of the standard library's modules that the
modules import from C. The plug-in's PyInstaller hook (found through its
distribution's entry point) must bring those in, or the frozen host fails
with "No module named 'json'" (and the like).

One-folder and one-file, each launched twice: both runs read the settings
file and estimate, as the same program does unfrozen, and the installer
patches the bundle's page and script."""

import ast
import importlib.metadata
import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

from frozen_program import TIMEOUT, last_line

pytestmark = pytest.mark.slow

HERE = os.path.dirname(os.path.abspath(__file__))
FRONT_END = os.path.join(HERE, "installer", "front_end")

# The host's own modules, bare: nothing of the standard library imported.
ROTAVO = "def is_light():\n    return False\n"
LIVE_GRAPH = "def show_graph(*args):\n    pass\n"
HOST = '''\
import sys

import Live_Graph
import Rotavo

import Add_strategy_Quorvex
import Quorvex

data = Quorvex.read_data_from_file(sys.argv[1])
frozen = hasattr(sys, "_MEIPASS")  # unfrozen, the installer looks beside itself
print(repr({
    "frozen": frozen,
    "data": data,
    "variant": Quorvex.process_data(data),
    "simulated": Quorvex.Quorvex_Simulator(1, 100, 10, 100),
    "percentage": Quorvex.Quorvex_Percentage(1, 100, 10, 100, True),
    "page_patched": open(Add_strategy_Quorvex.file_path_html).read().count(
        '<option value="Quorvex">Quorvex</option>') if frozen else None,
}))
'''
SETTINGS = '{"option_menu_strategy": "Quorvex", "option_menu_quorvex": "Quorvex on High"}'


@pytest.fixture(scope="module")
def program(tmp_path_factory):
    """The bare host's folder: its program, Rotavo and Live_Graph, the page
    and script, and a settings file the page wrote."""
    if importlib.util.find_spec("PyInstaller") is None:
        pytest.fail("PyInstaller is not installed (the dependency group dev lists it)")
    entry_points = importlib.metadata.entry_points(group="pyinstaller40")
    assert any(e.value.startswith("quorvex_pyinstaller") for e in entry_points), \
        "the installed plug-in names no PyInstaller hook"
    folder = tmp_path_factory.mktemp("bare_host")
    (folder / "bare_host.py").write_text(HOST)
    (folder / "Rotavo.py").write_text(ROTAVO)
    (folder / "Live_Graph.py").write_text(LIVE_GRAPH)
    (folder / "form_data.txt").write_text(SETTINGS)
    for name in ("index.html", "scripts.js"):
        shutil.copy(os.path.join(FRONT_END, name), folder)
    return folder


def launch(command, settings, **kwargs):
    return ast.literal_eval(last_line(command, settings, **kwargs))


@pytest.fixture(scope="module")
def unfrozen(program, tmp_path_factory):
    folder = tmp_path_factory.mktemp("unfrozen") / "host"
    shutil.copytree(program, folder)
    return launch([sys.executable, str(folder / "bare_host.py")], folder / "form_data.txt",
                  cwd=folder)


@pytest.mark.parametrize("mode", ["onedir", "onefile"])
def test_a_bare_frozen_host_loads_the_plug_in(program, unfrozen, tmp_path, mode):
    command = [sys.executable, "-m", "PyInstaller", "--noconfirm", "--log-level", "WARN",
               f"--{mode}", "--name", "host", "--paths", str(program),
               "--distpath", str(tmp_path / "dist"), "--workpath", str(tmp_path / "work"),
               "--specpath", str(tmp_path),
               "--add-data", f"{program / 'index.html'}{os.pathsep}.",
               "--add-data", f"{program / 'scripts.js'}{os.pathsep}.",
               str(program / "bare_host.py")]
    # PyInstaller's cache in a folder of this freeze's own: freezes side by
    # side (the two modes, the plain and the sanitizer suites) would share the user's.
    env = dict(os.environ, PYINSTALLER_CONFIG_DIR=str(tmp_path / "pyinstaller-cache"))
    done = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT,
                          cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stderr[-4000:]
    name = "host.exe" if sys.platform == "win32" else "host"
    executable = tmp_path / "dist" / name if mode == "onefile" else \
        tmp_path / "dist" / "host" / name
    unpacked = tmp_path / "unpacked"  # where a one-file program unpacks itself
    unpacked.mkdir()
    environment = dict(os.environ, TMPDIR=str(unpacked), TMP=str(unpacked), TEMP=str(unpacked))

    for _ in range(2):
        settings = tmp_path / "form_data.txt"
        settings.write_text(SETTINGS)
        seen = launch([str(executable)], settings, env=environment)
        assert seen["frozen"] and not unfrozen["frozen"]
        assert (seen["data"], seen["variant"]) == (unfrozen["data"], unfrozen["variant"])
        assert seen["simulated"] in ("yes", "no")
        assert 0 <= seen["percentage"] <= 100
        assert seen["page_patched"] == 1

"""Files the stand-in host writes whole: no half-written file outlives its
writer, even one that was killed."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if os.path.join(ROOT, "devhost") not in sys.path:
    sys.path.append(os.path.join(ROOT, "devhost"))  # after the recording stand-ins

import part_files  # noqa: E402
from virtual_table import VirtualTable  # noqa: E402


def ended_pid():
    child = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                           capture_output=True, text=True, check=True)
    return int(child.stdout)


def test_a_failed_write_leaves_nothing_and_a_whole_one_replaces_the_file(tmp_path):
    path = tmp_path / "live_graph_001.png"
    path.write_text("before")
    with pytest.raises(RuntimeError):
        with part_files.written_whole(str(path)) as partial:
            open(partial, "w").write("half")
            raise RuntimeError("the drawing failed")
    assert sorted(os.listdir(tmp_path)) == ["live_graph_001.png"] and path.read_text() == "before"
    with part_files.written_whole(str(path)) as partial:
        open(partial, "w").write("after")
    assert sorted(os.listdir(tmp_path)) == ["live_graph_001.png"] and path.read_text() == "after"


def test_a_new_table_removes_what_killed_runs_left_and_nothing_else(tmp_path):
    dead = ended_pid()
    names = {
        f"live_graph_001.png.{dead}.part": False,       # its writer was killed
        f"sessions.csv.{dead}.part": False,
        f"live_graph_002.png.{os.getpid()}.part": True,  # a writer still running
        "live_graph_001.png": True,
        "notes.part": True,                              # not one of ours
    }
    for name in names:
        (tmp_path / name).write_text("x")
    VirtualTable(output_folder=str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == sorted(n for n, kept in names.items() if kept)

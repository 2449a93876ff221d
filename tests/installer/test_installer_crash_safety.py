"""The host's files stay whole whatever stops the run at import, and the next
run finishes what a stopped one started: a kill at every step boundary and
inside every rewrite, another run of the installer at the same time, and
another program that changes a file between its read and its write.

The runs are stopped by a hook in the child's own services (the installer
looks each one up at the moment of the call): at the chosen event the child
kills itself, after writing half of what it was writing when the event is a
write. Nothing here waits on a clock."""

import builtins
import errno
import os
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from old_files import LONG_AGO_NS, date_back, write_old
from installer_support import (MODULE, PAGE, SCRIPT, import_from, make_folder, read_bytes,
                               whole_states)

pytestmark = pytest.mark.skipif(not hasattr(signal, "SIGKILL"), reason="kills by POSIX signal")

# Installed in the child before the import. Every write, truncation, sync,
# replacement, removal and change of owner or mode of a file in the host's
# folder or the installer's own is an event, numbered in order; the labels go
# to LOG; at event KILL_AT the child kills itself ("half": after writing half
# of what the write was given).
HOOK = """
import builtins, os, signal
KILL_AT, HOW, LOG, WATCHED = {kill_at!r}, {how!r}, {log!r}, {watched!r}
_count = [0]
_stock_open = builtins.open
_log = _stock_open(LOG, "a", buffering=1) if LOG else None

def _watched(path):
    try:
        path = os.path.realpath(os.fsdecode(path))
    except (TypeError, ValueError):
        return False
    return any(path.startswith(folder + os.sep) for folder in WATCHED)

def _event(label, half=None):
    _count[0] += 1
    if _log:
        _log.write(label + "\\n")
    if _count[0] == KILL_AT:
        if HOW == "half" and half is not None:
            half()
        os.kill(os.getpid(), signal.SIGKILL)

class _Watched:
    def __init__(self, file, name):
        self._file, self._name = file, name
    def write(self, data):
        def half():
            self._file.write(data[:len(data) // 2])
            self._file.flush()
        _event("write " + self._name, half)
        return self._file.write(data)
    def truncate(self, *args):
        _event("truncate " + self._name)
        return self._file.truncate(*args)
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        self._file.close()
    def __iter__(self):
        return iter(self._file)
    def __getattr__(self, name):
        return getattr(self._file, name)

def _open(file, mode="r", *args, **kwargs):
    f = _stock_open(file, mode, *args, **kwargs)
    if any(c in mode for c in "wxa+") and _watched(file):
        return _Watched(f, os.path.basename(os.fsdecode(file)))
    return f
builtins.open = _open

def _wrap(name, path_of):
    stock = getattr(os, name)
    def op(*args, **kwargs):
        path = path_of(args)
        if path is None or _watched(path):
            _event(name + " " + (os.path.basename(os.fsdecode(path)) if path else ""))
        return stock(*args, **kwargs)
    setattr(os, name, op)
for _name in ("replace", "remove", "chmod", "chown"):
    _wrap(_name, lambda args: args[0])
_wrap("fsync", lambda args: None)
"""


def hooked(folder, state, *, kill_at=0, how="before", log=""):
    watched = [os.path.realpath(folder), os.path.realpath(state)]
    return HOOK.format(kill_at=kill_at, how=how, log=log, watched=watched)


WHOLE = whole_states()
PATCHED = {PAGE: WHOLE[PAGE][-1], SCRIPT: WHOLE[SCRIPT][-1]}


def front_end(folder, route):
    """The module copy with the host's page and script; for the rewrite in
    place, each file with a second hard link beside it."""
    make_folder(folder)
    if route == "in place":
        for name in (PAGE, SCRIPT):
            os.link(os.path.join(folder, name), os.path.join(folder, "link-" + name))
    return sorted(os.listdir(folder))


def kill_points(labels):
    """Every event but the writes, before which the child is killed; and of
    the writes to each file opened for writing, the first, the middle and the
    last, inside which it is killed (half written)."""
    points, writes = [], {}
    for i, label in enumerate(labels, start=1):
        if label.startswith("write "):
            writes.setdefault(label, []).append(i)
        else:
            points.append((i, "before"))
    for indexes in writes.values():
        for i in sorted({indexes[0], indexes[len(indexes) // 2], indexes[-1]}):
            points.append((i, "half"))
    return sorted(points)


def kept_files(state):
    """What the installer's own folder holds besides its lock files."""
    if not os.path.isdir(state):
        return []
    return sorted(n for n in os.listdir(state) if not n.endswith(".lock"))


@pytest.mark.parametrize("route", ["fresh file", "in place"])
def test_a_kill_at_any_event_leaves_whole_files_and_the_next_run_finishes(tmp_path,
                                                                          installer_state, route):
    record = tmp_path / "record"
    names = front_end(record, route)
    log = str(tmp_path / "events.log")
    done = import_from(record, before=hooked(record, installer_state, log=log))
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    with open(log) as f:
        labels = f.read().splitlines()
    assert any(label.startswith("replace ." + PAGE) for label in labels) == (route == "fresh file")
    points = kill_points(labels)

    for n, (kill_at, how) in enumerate(points):
        folder = tmp_path / f"kill{n}"
        front_end(folder, route)
        stopped = import_from(folder, before=hooked(folder, installer_state, kill_at=kill_at,
                                                    how=how))
        assert stopped.returncode == -signal.SIGKILL, (kill_at, how, stopped.stderr)
        shown = f"killed {how} event {kill_at} ({labels[kill_at - 1]})"
        # Whole, or in place part-way: the original with what the rewrite
        # added at its end.
        torn = [name for name in (PAGE, SCRIPT)
                if read_bytes(os.path.join(folder, name)) not in WHOLE[name]]
        assert len(torn) <= 1 and (not torn or route == "in place"), shown

        # The next run comes later (the host's next start): what the kill
        # left is not a writer at work. It has a folder of its own (another
        # user's, or one cleared since), so all it knows is in the files.
        date_back(*(os.path.join(folder, name) for name in (PAGE, SCRIPT) if
                    os.path.exists(os.path.join(folder, name))))
        elsewhere = str(tmp_path / f"state{n}")
        again = import_from(folder, before=f"import os; os.environ['XDG_STATE_HOME'] = {elsewhere!r}")

        assert (again.returncode, again.stdout, again.stderr) == (0, "", ""), shown
        for name in (PAGE, SCRIPT):
            assert read_bytes(os.path.join(folder, name)) == PATCHED[name], shown
            if route == "in place":
                assert read_bytes(os.path.join(folder, "link-" + name)) == PATCHED[name], shown
        assert sorted(os.listdir(folder)) == names, shown
        assert kept_files(installer_state) == [], shown
        assert kept_files(os.path.join(elsewhere, MODULE)) == [], shown


# ------------------------------------------------------------ two runs at once

# Child A stops inside its first rewrite, once its fresh file is written:
# it says so on one pipe and waits for a word on another.
PAUSE_AT_FIRST_FRESH_SYNC = """
import os
_say, _wait = {say}, {wait}
_stock_fsync, _paused = os.fsync, []
def _fsync(fd):
    _stock_fsync(fd)
    if not _paused:
        _paused.append(True)
        os.write(_say, b"paused\\n")
        os.read(_wait, 1)
os.fsync = _fsync
"""

# Child B says so when it first waits (for A's lock) and waits for a word.
PAUSE_AT_FIRST_SLEEP = """
import os, time
_say, _wait = {say}, {wait}
_stock_sleep, _paused = time.sleep, []
def _sleep(seconds):
    if not _paused:
        _paused.append(True)
        os.write(_say, b"waiting\\n")
        os.read(_wait, 1)
time.sleep = _sleep
"""


class PausedImports:
    """Imports in child processes, each paused by its hook until told to go
    on; on the way out every child still running is ended and every pipe
    closed."""

    def __init__(self):
        self.children, self.fds = [], []

    def __enter__(self):
        return self

    def start(self, folder, pause):
        """(child, its says-pipe end, its go-on pipe end) for an import that
        runs `pause` (one of the hooks above) first."""
        says, waits = os.pipe(), os.pipe()
        self.fds += [*says, *waits]
        code = f"import sys\n{textwrap.dedent(pause.format(say=says[1], wait=waits[0]))}\n" \
               f"sys.path.insert(0, {str(folder)!r})\nimport {MODULE}\n"
        child = subprocess.Popen([sys.executable, "-c", code], pass_fds=(says[1], waits[0]),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.children.append(child)
        return child, says[0], waits[1]

    def __exit__(self, *exc):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        for fd in self.fds:
            os.close(fd)


def heard(fd, word):
    ready, _, _ = select.select([fd], [], [], 60)
    assert ready, f"no {word!r} within a minute"
    assert os.read(fd, 100) == word


def fresh_files(folder):
    return [n for n in os.listdir(folder) if n.startswith("." + PAGE + ".quorvex-")]


def paused_with_its_fresh_file(imports, folder):
    """(child, its go-on pipe end, its fresh file) of an import paused once
    its fresh file is written."""
    child, says, go = imports.start(folder, PAUSE_AT_FIRST_FRESH_SYNC)
    heard(says, b"paused\n")
    fresh = fresh_files(folder)
    assert len(fresh) == 1
    return child, go, fresh[0]


def assert_patched_alone(folder):
    """Both files patched once, and nothing else of the runs' left beside them."""
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(folder, name)) == PATCHED[name]
    assert sorted(f for f in os.listdir(folder) if not f.startswith(MODULE)) == [PAGE, SCRIPT]


def test_a_second_run_waits_for_the_first_and_removes_nothing_it_uses(tmp_path):
    folder = tmp_path / "app"
    make_folder(folder)
    with PausedImports() as imports:
        a, a_go, fresh = paused_with_its_fresh_file(imports, folder)

        b, b_says, b_go = imports.start(folder, PAUSE_AT_FIRST_SLEEP)
        heard(b_says, b"waiting\n")
        assert os.path.exists(os.path.join(folder, fresh))  # B left it to A

        os.write(a_go, b"g")
        a_out, a_err = a.communicate(timeout=60)
        os.write(b_go, b"g")
        b_out, b_err = b.communicate(timeout=60)

    assert (a.returncode, a_out, a_err) == (0, "", "")
    assert (b.returncode, b_out, b_err) == (0, "", "")
    assert_patched_alone(folder)


def test_a_run_with_another_folder_of_its_own_leaves_the_first_runs_files_alone(tmp_path):
    """The second run knows nothing of the first one's lock (another user's
    folder, or one cleared since): it patches the files itself, and leaves
    the first run's fresh file to it, which then finds its work done."""
    folder = tmp_path / "app"
    make_folder(folder)
    with PausedImports() as imports:
        a, a_go, fresh = paused_with_its_fresh_file(imports, folder)

        elsewhere = str(tmp_path / "elsewhere")
        second = import_from(folder, before=f"import os; os.environ['XDG_STATE_HOME'] = {elsewhere!r}")
        assert (second.returncode, second.stdout, second.stderr) == (0, "", "")
        assert os.path.exists(os.path.join(folder, fresh))

        os.write(a_go, b"g")
        a_out, a_err = a.communicate(timeout=60)

    assert (a.returncode, a_out, a_err) == (0, "", "")
    assert_patched_alone(folder)


# ------------------------------------------------------------ what a stopped run left

def test_only_the_installers_own_fresh_files_are_removed(installer, tmp_path):
    page = tmp_path / "page.html"
    write_old(page, "a x\nb\n")
    ours = [".page.html.quorvex-0123456789abcdef.tmp", ".page.html.quorvex-fedcba9876543210.tmp"]
    others = [
        ".page.html.quorvex-0123456789ABCDEF.tmp",   # not our digits
        ".page.html.quorvex-0123456789abcde.tmp",    # one digit short
        ".page.html.0123456789ab.tmp",               # another program's
        ".page.html.quorvex-0123456789abcdef.tmp~",  # an editor's copy of one
        "page.html.quorvex-0123456789abcdef.tmp",    # not hidden
        ".other.html.quorvex-0123456789abcdef.tmp",  # another file's
        ".quorvex-0123456789abcdef.tmp",
    ]
    for name in ours + others:
        (tmp_path / name).write_text("left behind")

    installer.add_code_after_line(str(page), "\nX\n", "x")

    assert sorted(os.listdir(tmp_path)) == sorted(others + ["page.html"])
    assert page.read_text() == "a x\nX\nb\n"


# ------------------------------------------------------------ another writer

OTHER_TEXT = "other x\nprogram\n"


def rewrite_in_place(path, text):
    with open(path, "w") as f:
        f.write(text)


def replace_whole(path, text):
    fresh = str(path) + ".other-program"
    with open(fresh, "w") as f:
        f.write(text)
    os.replace(fresh, path)


def changes(path, make_change, times):
    """An action for the hook: the other program changes the file, the first
    `times` times it is called."""
    calls = []

    def change():
        calls.append(None)
        if len(calls) <= times:
            make_change(path, OTHER_TEXT + "#" * len(calls) + "\n")
    return change


def change_at(monkeypatch, event, change):
    """Runs `change` at each `event`: the sync of the fresh file the rewrite
    made, or the read of the file's bytes that follows the read of its
    lines."""
    if event == "sync":
        stock = os.fsync

        def fsync(fd):
            stock(fd)
            change()
        monkeypatch.setattr(os, "fsync", fsync)
    else:
        stock_open = builtins.open

        def host_open(file, mode="r", *args, **kwargs):
            if mode == "rb" and not isinstance(file, int) and \
                    os.path.basename(os.fspath(file)) == "page.html":
                change()
            return stock_open(file, mode, *args, **kwargs)
        monkeypatch.setattr(builtins, "open", host_open)


# The sync is that of the fresh file, before the last check; the rewrite in
# place syncs nothing before its last check.
@pytest.mark.parametrize("route, event, make_change", [
    ("fresh file", "sync", rewrite_in_place),
    ("fresh file", "sync", replace_whole),
    ("fresh file", "read", rewrite_in_place),
    ("in place", "read", rewrite_in_place),
    ("in place", "read", replace_whole),
])
def test_a_file_changed_between_read_and_write_is_read_again(installer, tmp_path, monkeypatch,
                                                             installer_state, route, event,
                                                             make_change):
    page = tmp_path / "page.html"
    write_old(page, "a x\nb\n")
    if route == "in place":
        os.link(page, tmp_path / "link.html")
    sleeps = []
    monkeypatch.setattr(time, "sleep", sleeps.append)
    clock_after_the_old_files(monkeypatch)
    change_at(monkeypatch, event, changes(page, make_change, times=1))

    installer.add_code_after_line(str(page), "\nX\n", "x")

    monkeypatch.undo()
    # The other program's text, patched: none of it lost, nothing of the old.
    assert page.read_text() == "other x\nX\nprogram\n#\n"
    # One pause after the change, and one across which the new text held
    # still before it was taken.
    assert len(sleeps) == 2
    assert kept_files(installer_state) == []
    assert sorted(os.listdir(tmp_path)) == (["link.html", "page.html"] if route == "in place"
                                            else ["page.html"])


@pytest.mark.parametrize("function, args", [
    ("add_code_after_line", ("\nX\n", "x")),
    ("delete_blocks_from_js_file", (["x"],)),
])
def test_a_file_that_keeps_changing_is_reported_and_left_to_the_other_program(
        installer, tmp_path, monkeypatch, capsys, installer_state, function, args):
    page = tmp_path / "page.html"
    write_old(page, "a x\nb\n")
    sleeps = []
    monkeypatch.setattr(time, "sleep", sleeps.append)
    clock_after_the_old_files(monkeypatch)
    change_at(monkeypatch, "sync", changes(page, rewrite_in_place, times=100))
    message = (f"{str(page)!r} kept changing while it was patched: read 5 times over about a "
               f"second; it was left as the other program wrote it")

    if function.startswith("add"):
        getattr(installer, function)(str(page), *args)
        assert capsys.readouterr().out == f"An error occurred: {message}\n"
    else:
        with pytest.raises(OSError, match="kept changing"):
            getattr(installer, function)(str(page), *args)

    monkeypatch.undo()
    # Five reads: the first and every other one held still across a pause,
    # were patched, and changed again while they were.
    assert page.read_text() == OTHER_TEXT + "#" * 3 + "\n"
    assert len(sleeps) == 4
    assert os.listdir(tmp_path) == ["page.html"]
    assert kept_files(installer_state) == []


def clock_after_the_old_files(monkeypatch):
    """The clock stands ten seconds after the date of the test's old files:
    they have held still long enough, and every change made now lies ahead
    of the clock, so that a pause alone tells whether it holds still,
    however long the test takes."""
    monkeypatch.setattr(time, "time_ns", lambda: LONG_AGO_NS + 10 * 10**9)


@pytest.mark.parametrize("route", ["fresh file", "in place"])
def test_a_writer_caught_between_two_writes_is_waited_for(installer, tmp_path, monkeypatch,
                                                          installer_state, route):
    """Another program has emptied the page and written the first half of
    its text, and holds still (its file open) when the rewrite reads it; it
    writes the rest while the rewrite pauses."""
    page = write_old(tmp_path / "page.html", "a x\nb\n")
    if route == "in place":
        os.link(page, tmp_path / "link.html")
    text = "other x\n" + "".join(f"line {i}\n" for i in range(200))
    writer = open(page, "w")
    writer.write(text[:len(text) // 2])
    writer.flush()
    sleeps = []

    def sleep(seconds):
        sleeps.append(seconds)
        if not writer.closed:
            writer.write(text[len(text) // 2:])
            writer.close()
    monkeypatch.setattr(time, "sleep", sleep)
    clock_after_the_old_files(monkeypatch)
    try:
        installer.add_code_after_line(str(page), "\nX\n", "x")
    finally:
        writer.close()

    monkeypatch.undo()
    assert page.read_text() == text.replace("other x\n", "other x\nX\n", 1)
    # The second half came in the first pause; the whole text held still
    # across the second.
    assert sleeps == [0.2, 0.2]
    assert kept_files(installer_state) == []


@pytest.mark.skipif(os.name == "nt", reason="Windows refuses to replace a file that another "
                                              "program has open")
def test_a_writer_that_opens_the_file_as_it_is_replaced_keeps_its_text(installer, tmp_path,
                                                                       monkeypatch,
                                                                       installer_state):
    """Another program opens the page after the rewrite's last check, just
    before the fresh file takes its place, and writes to the original: the
    original goes back in its place, and the rewrite reads again."""
    page = write_old(tmp_path / "page.html", "a x\nb\n")
    text = "other x\n" + "".join(f"line {i}\n" for i in range(200))
    writer = []
    stock_replace = os.replace

    def replace(src, dst, **kwargs):
        if os.fspath(dst) == str(page) and not writer:
            writer.append(open(page, "w"))
            writer[0].write(text[:len(text) // 2])
            writer[0].flush()
        return stock_replace(src, dst, **kwargs)
    sleeps = []

    def sleep(seconds):
        sleeps.append(seconds)
        if writer and not writer[0].closed:
            writer[0].write(text[len(text) // 2:])
            writer[0].close()
    monkeypatch.setattr(os, "replace", replace)
    monkeypatch.setattr(time, "sleep", sleep)
    clock_after_the_old_files(monkeypatch)
    try:
        installer.add_code_after_line(str(page), "\nX\n", "x")
    finally:
        for f in writer:
            f.close()

    monkeypatch.undo()
    assert writer and page.read_text() == text.replace("other x\n", "other x\nX\n", 1)
    assert sleeps == [0.2, 0.2]
    assert os.listdir(tmp_path) == ["page.html"]
    assert kept_files(installer_state) == []


NOW_NS = 1_700_000_000 * 10**9


@pytest.mark.parametrize("dated, pauses", [
    ("long ago", 0),
    ("six seconds ago", 0),
    # Stamps of whole seconds (FAT's are of two) say little of the moment.
    ("two seconds ago, in whole seconds", 1),
    ("a moment ago", 1),
    # A file stamped by a clock ahead of this one (a file server's): the
    # pause alone tells whether it holds still.
    ("an hour ahead", 1),
])
def test_a_file_changed_lately_is_taken_once_it_held_still_across_a_pause(
        installer, tmp_path, monkeypatch, dated, pauses):
    page = write_old(tmp_path / "page.html", "a x\nb\n")
    stamp = {"long ago": None, "six seconds ago": NOW_NS - 6 * 10**9,
             "two seconds ago, in whole seconds": NOW_NS - 2 * 10**9,
             "a moment ago": NOW_NS - 10**6, "an hour ahead": NOW_NS + 3600 * 10**9}[dated]
    if stamp is not None:
        os.utime(page, ns=(stamp, stamp))
    sleeps = []
    monkeypatch.setattr(time, "sleep", sleeps.append)
    monkeypatch.setattr(time, "time_ns", lambda: NOW_NS)

    installer.add_code_after_line(str(page), "\nX\n", "x")

    monkeypatch.undo()
    assert page.read_text() == "a x\nX\nb\n"
    assert sleeps == [0.2] * pauses


@pytest.mark.parametrize("dated, sleeps", [
    ("long ago", 0),
    # One pause for each file: its second step follows on this run's own
    # rewrite of it, which needs none.
    ("an hour ahead", 2),
])
def test_the_run_at_import_pauses_only_for_files_changed_lately(tmp_path, dated, sleeps):
    folder = make_folder(tmp_path / "app")
    if dated == "an hour ahead":
        ahead = time.time_ns() + 3600 * 10**9
        for name in (PAGE, SCRIPT):
            os.utime(os.path.join(folder, name), ns=(ahead, ahead))

    done = import_from(folder, before="""
        import time
        SLEEPS = []
        time.sleep = SLEEPS.append
    """, after="print(len(SLEEPS))")

    assert (done.returncode, done.stdout, done.stderr) == (0, f"{sleeps}\n", "")
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(folder, name)) == PATCHED[name]


# ------------------------------------------------------------ a full disk

@pytest.fixture
def small_file_system(tmp_path):
    """A 4 MB ext4 file system of the test's own, with 32 inodes and no
    blocks kept for root, mounted through a loop device (root only)."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0 or not shutil.which("mkfs.ext4"):
        pytest.skip("making and mounting a file system needs root and mkfs.ext4")
    image, mount = tmp_path / "fs.img", tmp_path / "mnt"
    mount.mkdir()
    with open(image, "wb") as f:
        f.truncate(4 * 1024 * 1024)
    made = subprocess.run(["mkfs.ext4", "-q", "-F", "-N", "32", "-m", "0", "-b", "1024",
                           str(image)], capture_output=True, text=True)
    mounted = subprocess.run(["mount", "-o", "loop", str(image), str(mount)], capture_output=True,
                             text=True)
    if made.returncode or mounted.returncode:
        pytest.skip(f"no loop-mounted file system here: {made.stderr}{mounted.stderr}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=True)


def use_every_inode(folder):
    n = 0
    while True:
        try:
            open(os.path.join(folder, f"inode{n}"), "x").close()
        except OSError as error:
            assert error.errno == errno.ENOSPC
            return
        n += 1


HOG = """
import sys
with open(sys.argv[1], "ab", buffering=0) as f:
    try:
        while True:
            f.write(b"h" * 1024)
    except OSError:
        pass
"""


def take_all_space(hog):
    """Another program takes every block there is left."""
    subprocess.run([sys.executable, "-c", HOG, str(hog)], check=True, timeout=60)


def free_bytes(folder):
    status = os.statvfs(folder)
    return status.f_bavail * status.f_frsize


@pytest.mark.parametrize("room", ["for the new size", "for less"])
def test_a_full_disk_with_another_writer_never_costs_the_text(installer, small_file_system,
                                                              monkeypatch, capsys,
                                                              installer_state, room):
    """No inode left, so no fresh file: the rewrite goes in place. Another
    program takes every block that comes free, right after the file grows or
    gives back what it added: the text is whole all the same."""
    page = small_file_system / "page.html"
    lines = [f"<p>line {i}</p>\n" for i in range(6000)]
    lines[3000] = "<p>anchor x</p>\n"
    write_old(page, "".join(lines))
    original = page.read_bytes()
    insert = "\n" + "<p>new</p>\n" * 400
    hog = small_file_system / "hog"
    hog.touch()
    use_every_inode(small_file_system)
    take_all_space(hog)
    growth = len(insert) - 1
    # The rewrite's record, past the end of both texts, holds both.
    record = 256 + 2 * len(original) + growth
    keep = growth + record + 64 * 1024 if room == "for the new size" else growth // 2
    with open(hog, "r+b") as f:
        f.truncate(os.path.getsize(hog) - keep)
    assert (free_bytes(small_file_system) >= growth) == (room == "for the new size")

    # The other program at the sync after the file grew (or at the cut back).
    stock_open = builtins.open

    class Watched:
        def __init__(self, f):
            self._f = f

        def truncate(self, *args):
            result = self._f.truncate(*args)
            take_all_space(hog)
            return result

        def __getattr__(self, name):
            return getattr(self._f, name)

    def host_open(file, mode="r", *args, **kwargs):
        f = stock_open(file, mode, *args, **kwargs)
        return Watched(f) if mode == "r+b" and os.fspath(file) == str(page) else f
    stock_fsync = os.fsync
    grown = []

    def fsync(fd):
        stock_fsync(fd)
        status = os.fstat(fd)
        if not grown and os.path.samestat(status, os.stat(page)) and \
                status.st_size > len(original):
            grown.append(True)
            take_all_space(hog)
    monkeypatch.setattr(builtins, "open", host_open)
    monkeypatch.setattr(os, "fsync", fsync)

    installer.add_code_after_line(str(page), insert, "anchor x")

    monkeypatch.undo()
    out = capsys.readouterr().out
    if room == "for the new size":
        assert out == ""
        assert grown and page.read_bytes() == original.replace(b"anchor x</p>\n",
                                                               b"anchor x</p>" + insert.encode())
    else:
        assert out.startswith("An error occurred: [Errno 28] No space left on device")
        assert "it could not grow to its new size, so none of its text was written over" in out
        assert page.read_bytes() == original
    assert kept_files(installer_state) == []

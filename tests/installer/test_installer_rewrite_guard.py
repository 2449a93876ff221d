"""A rewrite leaves its file, whatever fails, either byte for byte as it was
or whole with the new text, and nothing beside it: through a fresh file that
replaces the original, or, where no fresh file can take the original's place,
in place, with the original kept in the file's own grown tail meanwhile.

Failures are brought about by substituting the interpreter's own services,
which the module looks up at the moment of each call; the file rights are
tried in a process that gives up root first, since no right stops root."""

import builtins
import codecs
import errno
import locale
import os
import shutil
import struct
import tempfile

import pytest

from old_files import write_old
from installer_support import PAGE, SCRIPT, import_from, make_folder, read_bytes, snapshot

FUNCTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
             "delete_blocks_from_html_file", "delete_blocks_from_js_file"]
INSERTIONS = FUNCTIONS[:3]
# "\n" line ends, which the rewrite keeps here: an insertion grows the file,
# a removal shrinks it.
PAGE_TEXT = b"<div class=\"m\">\n  A x\n <div>\n</div>\n</div>\nrest\n"


def call(installer, function, path):
    if function in INSERTIONS:
        return getattr(installer, function)(path, "\nX\n", "x")
    return getattr(installer, function)(path, ["A x"])


def outcome(installer, function, path, capsys):
    """What the call reported: the printed line of an insertion, or the
    error a removal raised (as the line an insertion would print)."""
    if function in INSERTIONS:
        assert call(installer, function, path) is None
        return capsys.readouterr().out
    try:
        call(installer, function, path)
    except OSError as error:
        notes = "; ".join(getattr(error, "__notes__", []))
        return f"An error occurred: {error}" + (f" ({notes})" if notes else "") + "\n"
    return capsys.readouterr().out


@pytest.fixture
def reference(installer, tmp_path_factory):
    """What each function makes of PAGE_TEXT, done where nothing fails."""
    folder = tmp_path_factory.mktemp("reference")

    def made_by(function):
        path = os.path.join(folder, function)
        write_old(path, PAGE_TEXT)
        call(installer, function, path)
        content = read_bytes(path)
        assert content != PAGE_TEXT
        return content
    return made_by


@pytest.fixture
def page(tmp_path):
    path = tmp_path / "page.html"
    write_old(path, PAGE_TEXT)
    return path


def left_in(state):
    """What the installer's own folder holds besides its lock files."""
    if not os.path.isdir(state):
        return []
    return sorted(name for name in os.listdir(state) if not name.endswith(".lock"))


def substitute_open(monkeypatch, change):
    """builtins.open replaced: `change(file, mode, f)` may raise, or hand back
    another object for the file object f."""
    stock = builtins.open

    def host_open(file, mode="r", *args, **kwargs):
        return change(file, mode, lambda: stock(file, mode, *args, **kwargs))
    monkeypatch.setattr(builtins, "open", host_open)


class FaultyFile:
    """A file whose writes and truncations follow a plan: {("write", n) or
    ("truncate", n): what the n-th one does}, "full" (nothing written, the
    disk is full), "half" (half of it written, then an I/O error),
    "interrupt" (half written, then Ctrl+C) or "fail" (an I/O error)."""

    def __init__(self, file, plan):
        self._file = file
        self._plan = plan
        self._counts = {"write": 0, "truncate": 0}

    def _step(self, kind):
        self._counts[kind] += 1
        return self._plan.get((kind, self._counts[kind]))

    def write(self, data):
        how = self._step("write")
        if how == "full":
            raise OSError(errno.ENOSPC, "No space left on device")
        if how in ("half", "interrupt"):
            self._file.write(data[:len(data) // 2])
            if how == "interrupt":
                raise KeyboardInterrupt
            raise OSError(errno.EIO, "Input/output error")
        if how == "fail":
            raise OSError(errno.EIO, "Input/output error")
        return self._file.write(data)

    def truncate(self, *args):
        if self._step("truncate") == "fail":
            raise OSError(errno.EIO, "Input/output error")
        return self._file.truncate(*args)

    def __getattr__(self, name):
        return getattr(self._file, name)


# ------------------------------------------------------------ through a fresh file

def break_fresh_file(monkeypatch, how):
    if how == "disk full":
        substitute_open(monkeypatch, lambda file, mode, opened:
                        FaultyFile(opened(), {("write", 2): "full"}) if mode == "x" else opened())
    elif how == "no sync":
        def fsync(fd):
            raise OSError(errno.EIO, "Input/output error")
        monkeypatch.setattr(os, "fsync", fsync)
    else:
        def replace(src, dst):
            raise OSError(errno.EIO, "Input/output error")
        monkeypatch.setattr(os, "replace", replace)


@pytest.mark.parametrize("how", [
    "disk full", "no sync",
    pytest.param("replace fails", marks=pytest.mark.skipif(
        os.name == "nt", reason="Windows replaces through ReplaceFileW, which no stand-in reaches")),
])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_failure_before_the_replacement_keeps_the_original(installer, page, monkeypatch, capsys,
                                                             installer_state, function, how):
    break_fresh_file(monkeypatch, how)

    line = outcome(installer, function, str(page), capsys)

    assert line.startswith("An error occurred: [Errno ") and line.count("\n") == 1
    monkeypatch.undo()
    assert read_bytes(page) == PAGE_TEXT
    assert os.listdir(page.parent) == [page.name]
    assert left_in(installer_state) == []


@pytest.mark.skipif(os.name == "nt", reason="POSIX permission bits (Windows keeps a read-only "
                                            "attribute, which the installer refuses up front)")
def test_a_patched_file_keeps_its_permission_bits(installer, page, monkeypatch):
    os.chmod(page, 0o604)
    identity = os.stat(page).st_ino

    installer.add_code_after_line(str(page), "\nX\n", "x")

    assert os.stat(page).st_mode & 0o7777 == 0o604
    assert os.stat(page).st_ino != identity  # a fresh file took its place


@pytest.mark.skipif(not hasattr(os, "chown") or os.geteuid() != 0, reason="needs root to chown")
def test_a_patched_file_keeps_its_owner_and_group(installer, page):
    os.chown(page, 65534, 65534)
    os.chmod(page, 0o664)

    installer.add_code_after_line(str(page), "\nX\n", "x")

    status = os.stat(page)
    assert (status.st_uid, status.st_gid, status.st_mode & 0o7777) == (65534, 65534, 0o664)
    assert b"X" in read_bytes(page)


def access_list(*entries):
    """An access control list as Linux keeps it in system.posix_acl_*:
    version 2, then (tag, permissions, id) entries."""
    undefined = 0xFFFFFFFF
    return struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", tag, perm, undefined if who is None else who)
        for tag, perm, who in entries)


USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
# The owner and uid 1234 may read and write; the group and others read.
GRANTS_1234 = access_list((USER_OBJ, 6, None), (USER, 6, 1234), (GROUP_OBJ, 4, None),
                          (MASK, 6, None), (OTHER, 4, None))


def attributes(path):
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


@pytest.mark.skipif(not hasattr(os, "setxattr"), reason="extended attributes (Linux)")
@pytest.mark.parametrize("case", ["the page's own", "passed on by the folder"])
def test_a_patched_file_keeps_its_extended_attributes_and_access_list(installer, reference, page,
                                                                      case):
    try:
        if case == "the page's own":
            os.setxattr(page, "user.origin", b"host installer")
            os.setxattr(page, "system.posix_acl_access", GRANTS_1234)
        else:
            # A folder whose default list a new file there takes: the page,
            # made before, has none, and keeps none.
            os.setxattr(page.parent, "system.posix_acl_default", GRANTS_1234)
    except OSError as error:
        pytest.skip(f"the file system keeps no such attributes: {error}")
    before, mode = attributes(page), os.stat(page).st_mode

    installer.add_code_after_line(str(page), "\nX\n", "x")

    assert read_bytes(page) == reference("add_code_after_line")
    assert attributes(page) == before and os.stat(page).st_mode == mode
    assert os.listdir(page.parent) == [page.name]


# ------------------------------------------------------------ refusals: in place

def refuse(monkeypatch, how):
    """Each of the ways a folder or file system keeps a fresh file from
    taking the original's place."""
    if how in ("no right to add files", "read-only folder"):
        error = (PermissionError(errno.EACCES, "Permission denied") if how == "no right to add files"
                 else OSError(errno.EROFS, "Read-only file system"))

        def change(file, mode, opened):
            if mode == "x":
                raise error
            return opened()
        substitute_open(monkeypatch, change)
    elif how in ("no replacement", "another device"):
        error = (PermissionError(errno.EPERM, "Operation not permitted") if how == "no replacement"
                 else OSError(errno.EXDEV, "Invalid cross-device link"))
        stock = os.replace

        def replace(src, dst):
            if os.path.basename(dst) == "page.html":
                raise error
            return stock(src, dst)
        monkeypatch.setattr(os, "replace", replace)
    else:  # a file system that keeps its own modes: the fresh file gets others
        def chmod(path, mode):
            raise PermissionError(errno.EPERM, "Operation not permitted", path)
        monkeypatch.setattr(os, "chmod", chmod)


# Windows replaces through ReplaceFileW, and sets no modes: the stand-ins for
# a refused replacement or chmod are never reached there.
BY_REPLACE = pytest.mark.skipif(
    os.name == "nt", reason="Windows replaces through ReplaceFileW, which no stand-in reaches")
REFUSALS = ["no right to add files", "read-only folder",
            *(pytest.param(how, marks=BY_REPLACE) for how in
              ("no replacement", "another device", "no modes"))]


@pytest.mark.parametrize("how", REFUSALS)
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_refusal_is_met_by_a_rewrite_in_place(installer, reference, page, monkeypatch, capsys,
                                                installer_state, function, how):
    expected = reference(function)
    os.chmod(page, 0o600)  # other bits than a fresh file gets
    identity, mode = os.stat(page).st_ino, os.stat(page).st_mode
    refuse(monkeypatch, how)

    assert outcome(installer, function, str(page), capsys) == ""

    monkeypatch.undo()
    assert read_bytes(page) == expected
    assert os.stat(page).st_ino == identity
    assert os.stat(page).st_mode == mode
    assert os.listdir(page.parent) == [page.name]
    assert left_in(installer_state) == []


def test_a_refused_chmod_where_the_bits_agree_changes_nothing(installer, reference, page,
                                                              monkeypatch):
    """FAT and some network mounts refuse chmod, and give every file the
    same bits: the fresh file has the original's bits already."""
    refuse(monkeypatch, "no modes")
    identity = os.stat(page).st_ino

    installer.add_code_after_line(str(page), "\nX\n", "x")

    assert read_bytes(page) == reference("add_code_after_line")
    assert os.stat(page).st_ino != identity


@pytest.mark.skipif(not hasattr(os, "link"), reason="hard links")
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_file_with_another_link_is_rewritten_through_both(installer, reference, page, capsys,
                                                            function):
    expected = reference(function)
    other = page.parent / "other-name.html"
    os.link(page, other)

    call(installer, function, str(page))

    assert capsys.readouterr().out == ""
    assert read_bytes(page) == read_bytes(other) == expected
    assert os.stat(page).st_nlink == 2
    assert sorted(os.listdir(page.parent)) == ["other-name.html", "page.html"]


@pytest.mark.skipif(not hasattr(os, "link"), reason="hard links")
@BY_REPLACE
def test_a_folder_that_lets_no_file_go_gets_one_emptied_fresh_file_at_most(installer, reference,
                                                                           page, monkeypatch):
    """An append-only folder takes a fresh file, and the original's second
    name, but lets neither the fresh file replace the original nor either go:
    the fresh file is emptied, the second name stays (the file's own text),
    and later rewrites, told by them, go in place and make no other."""
    stock = {"replace": os.replace, "remove": os.remove}

    def refusing(name):
        def op(path, *args, **kwargs):
            if os.path.dirname(path) == str(page.parent):
                raise PermissionError(errno.EPERM, "Operation not permitted", path)
            return stock[name](path, *args, **kwargs)
        return op
    monkeypatch.setattr(os, "replace", refusing("replace"))
    monkeypatch.setattr(os, "remove", refusing("remove"))

    for _ in range(3):
        installer.add_code_after_line(str(page), "\nX\n", "x")
        installer.delete_blocks_from_js_file(str(page), ["X"])

    names = sorted(os.listdir(page.parent))
    assert len(names) == 3 and names[2] == "page.html", names
    second, emptied = sorted(names[:2], key=lambda name: name.endswith(".tmp"))
    assert second.startswith(".page.html.quorvex-") and second.endswith(".bak")
    assert os.path.samefile(page.parent / second, page)
    assert emptied.startswith(".page.html.quorvex-") and (page.parent / emptied).stat().st_size == 0
    assert read_bytes(page) == PAGE_TEXT  # six rewrites in place, each whole
    monkeypatch.undo()
    installer.add_code_after_line(str(page), "\nX\n", "x")
    assert read_bytes(page) == reference("add_code_after_line")
    assert os.listdir(page.parent) == ["page.html"]  # once the folder lets it go, it goes


# ------------------------------------------------------------ in place, failing part-way

def in_place_with(monkeypatch, plan):
    """No fresh file can be made, and the file opened for the rewrite in
    place follows `plan` (see FaultyFile)."""
    def change(file, mode, opened):
        if mode == "x":
            raise PermissionError(errno.EACCES, "Permission denied", file)
        if mode == "r+b":
            return FaultyFile(opened(), plan)
        return opened()
    substitute_open(monkeypatch, change)


IN_PLACE = "the file was rewritten in place (its folder takes no new file); "
NOT_GROWN = "it could not grow to its new size, so none of its text was written over"
WRITTEN_BACK = "its original text was written back"

KEPT_AT_END = IN_PLACE + ("writing its original text back failed too: [Errno 5] Input/output "
                          "error; it is kept at the file's end, and the next run puts it back")

# (name, function, plan, the error, the note, whether the file is left with
# what the rewrite added at its end). The rewrite first writes its record
# past the end of both texts, then (an insertion, which grows the file) the
# new tail, then the text over the old; a removal writes no tail.
PART_WAY = [
    ("disk full while growing", "add_code_after_line", {("write", 1): "full"},
     OSError, IN_PLACE + NOT_GROWN, False),
    ("disk full while growing, and no cut back", "add_code_after_two_lines",
     {("write", 2): "full", ("truncate", 1): "fail"}, OSError,
     IN_PLACE + NOT_GROWN + "; what was added at its end could not be taken off ([Errno 5] "
     "Input/output error), and the next run takes it off", True),
    ("failing over the text", "add_code_after_three_lines", {("write", 3): "half"},
     OSError, IN_PLACE + WRITTEN_BACK, False),
    ("failing over the text", "delete_blocks_from_html_file", {("write", 2): "half"},
     OSError, IN_PLACE + WRITTEN_BACK, False),
    ("Ctrl+C over the text", "add_code_after_line", {("write", 3): "interrupt"},
     KeyboardInterrupt, IN_PLACE + WRITTEN_BACK, False),
    ("Ctrl+C over the text", "delete_blocks_from_js_file", {("write", 2): "interrupt"},
     KeyboardInterrupt, IN_PLACE + WRITTEN_BACK, False),
    ("failing over the text and while writing back", "add_code_after_line",
     {("write", 3): "half", ("write", 4): "fail"}, OSError, KEPT_AT_END, True),
    ("failing over the text and while writing back", "delete_blocks_from_js_file",
     {("write", 2): "half", ("write", 3): "fail"}, OSError, KEPT_AT_END, True),
]


@pytest.mark.parametrize("function, plan, error, note, left_at_end",
                         [case[1:] for case in PART_WAY],
                         ids=[f"{case[0]}-{case[1]}" for case in PART_WAY])
def test_an_in_place_rewrite_that_fails_part_way_leaves_the_original(
        installer, reference, page, monkeypatch, capsys, installer_state, tmp_path_factory,
        function, plan, error, note, left_at_end):
    expected = reference(function)
    in_place_with(monkeypatch, plan)

    if function in INSERTIONS and error is not KeyboardInterrupt:
        call(installer, function, str(page))
        line = capsys.readouterr().out
        assert line.startswith("An error occurred: [Errno ") and line.count("\n") == 1
        notes = [line[line.index(" (the file") + 2:-2]]
    else:
        with pytest.raises(error) as raised:
            call(installer, function, str(page))
        notes = raised.value.__notes__
    monkeypatch.undo()

    assert notes == [note]
    assert (read_bytes(page) != PAGE_TEXT) == left_at_end
    assert left_in(installer_state) == []
    # The next rewrite of the file puts the original back first, if need be,
    # also from a folder of its own that knows nothing of the first.
    elsewhere = str(tmp_path_factory.mktemp("elsewhere"))
    monkeypatch.setenv("XDG_STATE_HOME", elsewhere)
    monkeypatch.setenv("LOCALAPPDATA", elsewhere)
    call(installer, function, str(page))
    assert read_bytes(page) == expected
    assert os.listdir(page.parent) == [page.name]


@pytest.mark.parametrize("damage", [
    lambda torn, at: torn[:at + 5],            # cut inside the record's first bytes
    lambda torn, at: torn[:at + 60],           # cut inside the sizes it names
    lambda torn, at: b"#" + torn[1:],          # the text changed since, by another program
], ids=["cut in the mark", "cut in the sizes", "text changed"])
def test_a_torn_text_that_cannot_be_told_whole_is_reported_and_left(installer, page, monkeypatch,
                                                                    capsys, damage):
    # Torn for good: the original could not be written back.
    in_place_with(monkeypatch, {("write", 3): "half", ("write", 4): "fail"})
    installer.add_code_after_line(str(page), "\nX\n", "x")
    capsys.readouterr()
    monkeypatch.undo()
    torn = read_bytes(page)
    damaged = damage(torn, torn.index(b"\n\0"))
    with open(page, "wb") as f:
        f.write(damaged)

    installer.add_code_after_line(str(page), "\nX\n", "x")

    assert capsys.readouterr().out == (
        f"An error occurred: {str(page)!r} holds what a stopped rewrite in place left at its end, "
        f"and it cannot be told whether its text is whole; it was left as it is\n")
    assert read_bytes(page) == damaged


def test_a_torn_text_that_does_not_decode_is_put_back_before_it_is_read(installer, tmp_path,
                                                                        tmp_path_factory,
                                                                        monkeypatch, capsys):
    # Stopped inside a character of a text that is not ASCII (the insertion
    # moves the rest by 4 bytes, the characters are 3), the rewrite in place
    # leaves bytes that do not decode; the next run mends them from the
    # record at their end before it reads the text.
    encoding = locale.getpreferredencoding(False)
    if codecs.lookup(encoding).name != "utf-8":
        pytest.skip(f"in {encoding} the torn bytes decode")
    text = ("<p>x</p>\n" + ("€" * 100 + "\n") * 4).encode()
    page = tmp_path / "page.html"
    write_old(page, text)
    whole = tmp_path_factory.mktemp("whole") / "page.html"
    write_old(whole, text)
    installer.add_code_after_line(str(whole), "\nXY\n", "x")
    in_place_with(monkeypatch, {("write", 3): "half", ("write", 4): "fail"})
    installer.add_code_after_line(str(page), "\nXY\n", "x")
    capsys.readouterr()
    monkeypatch.undo()
    with pytest.raises(UnicodeDecodeError):
        read_bytes(page).decode(encoding)

    installer.add_code_after_line(str(page), "\nXY\n", "x")

    assert capsys.readouterr().out == ""
    assert read_bytes(page) == read_bytes(whole)


def test_a_new_text_that_cannot_be_made_leaves_the_file_as_it_was(installer, page, monkeypatch,
                                                                 capsys, installer_state):
    def change(file, mode, opened):
        if mode == "x":
            raise PermissionError(errno.EACCES, "Permission denied", file)
        if mode == "w":  # the new text, made in the installer's own folder
            raise OSError(errno.ENOSPC, "No space left on device")
        return opened()
    substitute_open(monkeypatch, change)

    installer.add_code_after_line(str(page), "\nX\n", "x")

    assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
    monkeypatch.undo()
    assert read_bytes(page) == PAGE_TEXT
    assert left_in(installer_state) == []


# ------------------------------------------------------------ file rights

@pytest.fixture
def open_folder():
    """Folders that a user without privileges can reach (the test's own
    temporary folders are closed to other users): the host's, and one for
    the installer's own state."""
    folder = tempfile.mkdtemp(prefix="installer-rights-")
    state = tempfile.mkdtemp(prefix="installer-rights-state-")
    for f in (folder, state):
        os.chmod(f, 0o777)
    yield folder, state
    shutil.rmtree(folder)
    shutil.rmtree(state)


def import_without_privileges(folder, state):
    """Imports the module copy in `folder` in a fresh process that, when the
    tests run as root, first gives up root for the user nobody, so that file
    rights hold for it. The modules the installer binds are imported first:
    the interpreter's own folder may be closed to that user."""
    return import_from(folder, before=f"""
        import fcntl, hashlib, os, tempfile, time
        os.environ["XDG_STATE_HOME"] = {state!r}
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
    """)


@pytest.mark.skipif(not hasattr(os, "geteuid"), reason="POSIX file rights")
@pytest.mark.parametrize("case", ["read-only page", "folder refuses new files",
                                  "another user's files"])
def test_file_rights_are_kept(open_folder, case):
    folder, state = open_folder
    make_folder(folder)
    page, script = os.path.join(folder, PAGE), os.path.join(folder, SCRIPT)
    if case == "read-only page":
        # The folder would take the fresh file, but the page may not be written.
        os.chmod(folder, 0o777)
        os.chmod(page, 0o444)
        os.chmod(script, 0o666)
    elif case == "folder refuses new files":
        # Both files may be written, the folder takes no new file.
        os.chmod(folder, 0o755)
        os.chmod(page, 0o666)
        os.chmod(script, 0o666)
    else:
        # Files that the user may write, owned by another: a fresh file
        # could not take their owner.
        os.chmod(folder, 0o777)
        for path in (page, script):
            os.chmod(path, 0o666)
    owners = [(os.stat(p).st_uid, os.stat(p).st_gid) for p in (page, script)]
    before = snapshot(folder)

    done = import_without_privileges(folder, state)

    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    if case == "read-only page":
        refused = f"An error occurred: [Errno 13] Permission denied: {page!r}"
        assert lines == [refused, refused]
        assert read_bytes(page) == before[PAGE]
        assert read_bytes(script) != before[SCRIPT]
    else:
        # Rewritten in place: patched, with its owner, and still nothing new
        # in the folder.
        assert lines == []
        assert read_bytes(page) != before[PAGE] and read_bytes(script) != before[SCRIPT]
        assert [(os.stat(p).st_uid, os.stat(p).st_gid) for p in (page, script)] == owners
    assert sorted(os.listdir(folder)) == sorted(before)


# ------------------------------------------------------------ no folder of the user's own

@pytest.mark.parametrize("home", ["relative", "missing"])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_without_a_folder_of_its_own_the_file_is_rewritten_in_place(installer, reference, page,
                                                                    tmp_path_factory, monkeypatch,
                                                                    function, home):
    """No state folder and no home to put one in (a home that is no full
    path, which would lead into the current directory, or one that is not
    there, which a run that may make it must not make): the file is patched
    all the same, in place, and no folder is made in the current directory,
    beside the file or where the home should be."""
    for name in ("XDG_STATE_HOME", "LOCALAPPDATA"):
        monkeypatch.delenv(name, raising=False)
    cwd = tmp_path_factory.mktemp("cwd")
    away = tmp_path_factory.mktemp("away")  # writable, so the home could be made in it
    monkeypatch.setenv("HOME", "home" if home == "relative" else str(away / "home"))
    monkeypatch.chdir(cwd)
    inode = os.stat(page).st_ino

    call(installer, function, str(page))

    assert read_bytes(page) == reference(function)
    assert os.stat(page).st_ino == inode
    assert os.listdir(cwd) == [] and os.listdir(page.parent) == [page.name]
    assert os.listdir(away) == []

"""The five text-file functions and the run at import under Windows' file
semantics (see windows_files: stood in for on other systems, the system's
own on Windows, where a second process holds a file open): "\\r\\n" text mode
and the ANSI code page, and files that another program holds open."""

import errno
import locale
import os
import stat
import sys

import pytest

from old_files import write_old
from installer_support import (PAGE, SCRIPT, FailingWrites, import_from, make_folder, read_bytes,
                               snapshot)
from windows_files import (ACCESS_DENIED, ANSI_CODE_PAGE, SHARING_VIOLATION, WINDOWS_TEXT,
                           WindowsFiles, crlf, install_code, windows_error)

INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
REMOVALS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]


def call(installer, function, path):
    if function in INSERTIONS:
        return getattr(installer, function)(path, "\nX\n", "A")
    return getattr(installer, function)(path, ["B"])


@pytest.fixture
def windows(monkeypatch):
    files = WindowsFiles().install(monkeypatch.setattr)
    try:
        yield files
    finally:
        files.held.clear()  # on Windows: the holding processes end


def listing(folder):
    return sorted(os.listdir(folder))


# ------------------------------------------------------------ line ends and code page

LF_PAGE = b"<p>\n A {\n B {\n }\n }\nrest\n"


@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
@pytest.mark.parametrize("line_end", [b"\r\n", b"\n", b"\r"])
def test_a_rewritten_file_has_windows_line_ends_throughout(installer, tmp_path, capsys,
                                                           monkeypatch, function, line_end):
    # What the function makes of the "\n" page here, as the reference.
    reference = tmp_path / "reference.txt"
    write_old(reference, LF_PAGE)
    call(installer, function, str(reference))
    expected = crlf(read_bytes(reference))
    assert expected != crlf(LF_PAGE)  # the function changed the page

    path = tmp_path / "page.txt"
    write_old(path, LF_PAGE.replace(b"\n", line_end))
    WindowsFiles().install(monkeypatch.setattr)
    assert call(installer, function, str(path)) is None
    monkeypatch.undo()

    assert read_bytes(path) == expected
    assert capsys.readouterr().out == ""
    assert listing(tmp_path) == ["page.txt", "reference.txt"]


def test_a_windows_page_keeps_every_byte_outside_the_insertion(installer, tmp_path, windows):
    before = b"head\r\nA\r\nB1\r\nB2\r\nB3\r\ntail\r\n"
    path = tmp_path / "page.txt"
    write_old(path, before)

    installer.add_code_after_three_lines(str(path), "\nX\n", "A")

    assert read_bytes(path) == b"head\r\nA\r\nB1\r\nB2\r\nB3\r\n\r\nX\r\nB1\r\nB2\r\nB3\r\ntail\r\n"


@pytest.mark.parametrize("content, printed", [
    # Letters of the ANSI code page go back as the same bytes.
    (b"caf\xe9 \x80 A\r\nB\r\n", ""),
    # 0x81 is no character in it: the read fails and the file stays.
    (b"A \x81\r\nB\r\n", "An error occurred: 'charmap' codec can't decode byte 0x81 in position 2: "
                         "character maps to <undefined>\n"),
])
def test_the_ansi_code_page_is_read_and_written_alike(installer, tmp_path, capsys, windows,
                                                      content, printed):
    if sys.platform == "win32" and locale.getencoding() != ANSI_CODE_PAGE:
        pytest.skip(f"the cases are bytes of {ANSI_CODE_PAGE}; this system's ANSI code page is "
                    f"{locale.getencoding()}")
    path = tmp_path / "page.txt"
    write_old(path, content)

    installer.add_code_after_line(str(path), "\nX\n", "A")

    assert capsys.readouterr().out == printed
    if printed:
        assert read_bytes(path) == content
    else:
        first, rest = content.split(b"\r\n", 1)
        assert read_bytes(path) == first + b"\r\nX\r\n" + rest


def test_the_run_at_import_on_a_windows_front_end(tmp_path):
    """The host's files with "\\r\\n" line ends come back with the same
    insertions as "\\n" ones, each line ended as Windows ends it."""
    plain = make_folder(tmp_path / "plain")
    done = import_from(plain)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")

    folder = make_folder(tmp_path / "windows")
    for name in (PAGE, SCRIPT):
        path = os.path.join(folder, name)
        data = crlf(read_bytes(path))
        write_old(path, data)
    done = import_from(folder, before=install_code())

    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(folder, name)) == crlf(read_bytes(os.path.join(plain, name)))
    assert listing(folder) == listing(plain)


# ------------------------------------------------------------ files held open

STAND_INS_ONLY = pytest.mark.skipif(
    os.name == "nt", reason="the stand-ins' replacement; Windows replaces through ReplaceFileW, "
                            "which no stand-in reaches")


def let_go_after(windows, names, pauses):
    """The other program lets the names go during the given pause."""
    def let_go(sleeps):
        if sleeps == pauses:
            names.clear()
    windows.on_sleep = let_go


HELD_NOTE = ("the file is held by another program: tried 6 times over about a second; "
             "it was left as it was")


def test_a_held_file_is_refused_as_windows_refuses_it(tmp_path, windows):
    """Removing a held file, or renaming it away, is a sharing violation;
    renaming another file over it is access denied (the file system does not
    replace an open file). Once it is let go, the replacement goes through."""
    held, other = tmp_path / "held.txt", tmp_path / "other.txt"
    held.write_bytes(b"held")
    other.write_bytes(b"other")
    windows.held.add(os.path.normcase(os.path.realpath(held)))

    for act, code in [(lambda: os.remove(held), SHARING_VIOLATION),
                      (lambda: os.replace(held, tmp_path / "away.txt"), SHARING_VIOLATION),
                      (lambda: os.replace(other, held), ACCESS_DENIED)]:
        with pytest.raises(PermissionError) as refused:
            act()
        assert windows_error(refused.value) == code

    windows.held.clear()
    os.replace(other, held)
    assert listing(tmp_path) == ["held.txt"] and held.read_bytes() == b"other"


@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
@pytest.mark.parametrize("released_after", [1, 3, 5])
def test_a_held_file_is_patched_once_it_is_let_go(installer, tmp_path, capsys, windows, function,
                                                  released_after):
    expected_path = tmp_path / "expected.txt"
    write_old(expected_path, LF_PAGE)
    call(installer, function, str(expected_path))
    path = tmp_path / "page.txt"
    write_old(path, LF_PAGE)
    windows.held.add(os.path.normcase(os.path.realpath(path)))

    let_go_after(windows, windows.held, released_after)

    assert call(installer, function, str(path)) is None

    assert read_bytes(path) == read_bytes(expected_path)
    assert len(windows.sleeps) == released_after
    if os.name != "nt":  # on Windows the replacement is ReplaceFileW's, out of the stand-ins' sight
        assert [op for op, _ in windows.refusals] == ["replace"] * released_after
    assert capsys.readouterr().out == ""
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
def test_a_page_held_for_good_is_patched_in_place(installer, tmp_path, capsys, windows,
                                                  function):
    """A page another program keeps open (as an editor or a browser reads
    it) cannot be replaced, but it can be written: after about a second of
    tries the patch is made in place, and nothing is left beside it."""
    expected = made_of_lf_page(installer, tmp_path, function)
    path = write_old(tmp_path / "page.txt", LF_PAGE)
    identity = os.stat(path).st_ino
    windows.held.add(os.path.normcase(os.path.realpath(path)))

    assert call(installer, function, str(path)) is None

    assert capsys.readouterr().out == ""
    assert read_bytes(path) == expected
    assert os.stat(path).st_ino == identity
    # Tried six times, with a pause before each of the five retries.
    assert len(windows.sleeps) == 5 and 0.5 <= sum(windows.sleeps) <= 2
    if os.name != "nt":  # on Windows the replacement is ReplaceFileW's, out of the stand-ins' sight
        assert [op for op, _ in windows.refusals] == ["replace"] * 6
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


def sharing_violation(path, other=None):
    error = PermissionError(13, WINDOWS_TEXT[SHARING_VIOLATION], path, SHARING_VIOLATION, other)
    error.winerror = SHARING_VIOLATION
    return error


@STAND_INS_ONLY
@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
@pytest.mark.parametrize("shares_writing", [True, False])
def test_a_page_whose_replacement_is_a_sharing_violation_is_written_in_place_if_it_can_be(
        installer, tmp_path, capsys, monkeypatch, windows, function, shares_writing):
    """ReplaceFileW refuses to replace a page that another program keeps
    open with a sharing violation (WinError 32). After its tries the page is
    written in place, as a plain rewrite would write it; where the holder
    shares no writing either, opening it for writing is refused too, and
    after its tries that is reported with the note, the page left whole. No
    fresh file is left either way."""
    expected = made_of_lf_page(installer, tmp_path, function)
    path = write_old(tmp_path / "page.txt", LF_PAGE)
    page = os.path.normcase(os.path.realpath(path))
    stock_replace, stock_open = os.replace, windows.open

    def replace(src, dst, **kwargs):
        if os.path.normcase(os.path.realpath(dst)) == page:
            windows.refusals.append(("replace", os.fsdecode(dst)))
            raise sharing_violation(dst, src)
        return stock_replace(src, dst, **kwargs)

    def open_(file, mode="r", *args, **kwargs):
        if (not shares_writing and not isinstance(file, int) and any(c in mode for c in "wa+")
                and os.path.normcase(os.path.realpath(file)) == page):
            windows.refusals.append(("open", os.fsdecode(file)))
            raise sharing_violation(file)
        return stock_open(file, mode, *args, **kwargs)
    monkeypatch.setattr(os, "replace", replace)
    monkeypatch.setattr("builtins.open", open_)

    if shares_writing:
        assert call(installer, function, str(path)) is None
        assert capsys.readouterr().out == ""
        assert read_bytes(path) == expected
    elif function in INSERTIONS:
        assert call(installer, function, str(path)) is None
        out = capsys.readouterr().out
        assert out.startswith("An error occurred: [")
        assert out.endswith(f" ({HELD_NOTE})\n") and out.count("\n") == 1
    else:
        with pytest.raises(PermissionError) as raised:
            call(installer, function, str(path))
        assert raised.value.__notes__ == [HELD_NOTE]
        assert capsys.readouterr().out == ""

    if not shares_writing:
        assert read_bytes(path) == LF_PAGE
    # Six tries with a pause before each of the five retries: of the
    # replacement, then of the writing in place; or of opening it for writing.
    tries = [op for op, _ in windows.refusals]
    assert tries == (["replace"] * 6 if shares_writing else ["open"] * 6)
    assert len(windows.sleeps) == 5
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


@STAND_INS_ONLY
@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
@pytest.mark.parametrize("name, kind", [("page.txt", FileNotFoundError), ("page.txt\0", ValueError)])
def test_a_file_that_cannot_be_looked_at_is_reported_in_the_words_of_open(
        installer, tmp_path, capsys, monkeypatch, windows, function, name, kind):
    """Windows' os.stat words a missing file otherwise than open does (and
    os.stat everywhere a null character in the path); the error reported is
    the one the host's open gives."""
    stock_stat = os.stat

    def stat(path, *args, **kwargs):
        try:
            return stock_stat(path, *args, **kwargs)
        except FileNotFoundError:
            raise FileNotFoundError(2, "The system cannot find the file specified", path) from None
    monkeypatch.setattr(os, "stat", stat)
    path = str(tmp_path / name)
    with pytest.raises(kind) as opening:
        open(path)
    expected = str(opening.value)

    if function in INSERTIONS:
        assert call(installer, function, path) is None
        assert capsys.readouterr().out == f"An error occurred: {expected}\n"
    else:
        with pytest.raises(kind) as raised:
            call(installer, function, path)
        assert str(raised.value) == expected
    assert listing(tmp_path) == []


@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
def test_an_interrupt_while_waiting_leaves_no_fresh_file(installer, tmp_path, windows, function):
    path = tmp_path / "page.txt"
    write_old(path, LF_PAGE)
    windows.held.add(os.path.normcase(os.path.realpath(path)))

    def interrupt(sleeps):
        raise KeyboardInterrupt
    windows.on_sleep = interrupt

    with pytest.raises(KeyboardInterrupt):
        call(installer, function, str(path))

    assert read_bytes(path) == LF_PAGE
    assert listing(tmp_path) == ["page.txt"]


# ------------------------------------------------------------ access denied

def made_of_lf_page(installer, tmp_path, function):
    """What the function makes of LF_PAGE where nothing fails."""
    reference = write_old(tmp_path / "expected.txt", LF_PAGE)
    call(installer, function, str(reference))
    return read_bytes(reference)


@STAND_INS_ONLY
@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
@pytest.mark.parametrize("denied_for", [1, 5, "good"])
def test_a_denied_replacement_is_tried_again_then_made_in_place(installer, tmp_path, capsys,
                                                                windows, function, denied_for):
    """Access denied (WinError 5) may be another program's open file (a
    scanner looking at the fresh file, a file being deleted): tried again
    as a held file is; a denial that lasts (a folder with no right to
    delete) is met by a rewrite in place."""
    expected = made_of_lf_page(installer, tmp_path, function)
    path = write_old(tmp_path / "page.txt", LF_PAGE)
    identity = os.stat(path).st_ino
    windows.denied.add(os.path.normcase(os.path.realpath(path)))

    let_go_after(windows, windows.denied, denied_for)

    assert call(installer, function, str(path)) is None

    assert capsys.readouterr().out == ""
    assert read_bytes(path) == expected
    tries = 6 if denied_for == "good" else denied_for
    assert [op for op, _ in windows.refusals] == ["replace"] * tries
    assert len(windows.sleeps) == min(tries, 5)
    assert (os.stat(path).st_ino == identity) == (denied_for == "good")
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


@STAND_INS_ONLY
@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
def test_a_read_only_file_is_refused_before_anything_is_written(installer, tmp_path, capsys,
                                                               windows, function):
    path = write_old(tmp_path / "page.txt", LF_PAGE)
    os.chmod(path, stat.S_IREAD)

    if function in INSERTIONS:
        call(installer, function, str(path))
        assert capsys.readouterr().out == \
            f"An error occurred: [Errno 13] Permission denied: {str(path)!r}\n"
    else:
        with pytest.raises(PermissionError):
            call(installer, function, str(path))

    assert read_bytes(path) == LF_PAGE
    assert windows.refusals == []
    assert listing(tmp_path) == ["page.txt"]


# ------------------------------------------------------------ the original set aside

def backup_name(path):
    """A name of the kind Windows' replacement sets the original aside under."""
    return os.path.join(os.path.dirname(path),
                        f".{os.path.basename(path)}.quorvex-{os.urandom(8).hex()}.bak")


def set_aside_then_fail(monkeypatch, windows, page, times, put_back_fails=False):
    """The first `times` replacements of the page fail half-way, as
    ReplaceFileW's ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the original set aside
    under its backup name, the fresh file left under its own (stood in
    through os.replace, which the installer calls for it on POSIX, where
    the backup name is already the original's second name). With
    `put_back_fails`, moving the original back fails too."""
    failures = []

    def replace(src, dst, **kwargs):
        if os.fspath(dst) == str(page) and os.fspath(src).endswith(".bak") and put_back_fails:
            raise OSError(errno.EIO, "Input/output error")
        if os.fspath(dst) == str(page) and os.fspath(src).endswith(".tmp") and \
                len(failures) < times:
            failures.append(src)
            folder = os.path.dirname(dst)
            if not any(name.endswith(".bak") for name in os.listdir(folder)):
                os.rename(dst, backup_name(dst))
            else:
                os.unlink(dst)
            error = OSError(errno.EINVAL, "Unable to move the replacement file to the file to be "
                                          "replaced", src, UNABLE_TO_MOVE_REPLACEMENT_2, dst)
            error.winerror = UNABLE_TO_MOVE_REPLACEMENT_2
            raise error
        return windows.replace(src, dst, **kwargs)
    monkeypatch.setattr(os, "replace", replace)
    return failures


UNABLE_TO_MOVE_REPLACEMENT_2 = 1177


@STAND_INS_ONLY
@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
@pytest.mark.parametrize("times, route", [(1, "fresh file"), (6, "in place")])
def test_an_original_set_aside_by_a_failed_replacement_is_put_back(installer, tmp_path, capsys,
                                                                   monkeypatch, windows, function,
                                                                   times, route):
    expected = made_of_lf_page(installer, tmp_path, function)
    path = write_old(tmp_path / "page.txt", LF_PAGE)
    identity = os.stat(path).st_ino
    failures = set_aside_then_fail(monkeypatch, windows, path, times)

    assert call(installer, function, str(path)) is None

    assert capsys.readouterr().out == ""
    assert len(failures) == times and len(windows.sleeps) == min(times, 5)
    assert read_bytes(path) == expected
    # Put back each time (the same file), then replaced or rewritten in place.
    assert (os.stat(path).st_ino == identity) == (route == "in place")
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


@STAND_INS_ONLY
def test_an_original_that_cannot_be_put_back_is_named_and_the_next_run_puts_it_back(
        installer, tmp_path, capsys, monkeypatch, windows):
    expected = made_of_lf_page(installer, tmp_path, "add_code_after_line")
    path = write_old(tmp_path / "page.txt", LF_PAGE)
    set_aside_then_fail(monkeypatch, windows, path, times=1, put_back_fails=True)

    installer.add_code_after_line(str(path), "\nX\n", "A")

    out = capsys.readouterr().out
    kept = [name for name in listing(tmp_path) if name.endswith(".bak")]
    assert listing(tmp_path) == kept + ["expected.txt"] and len(kept) == 1
    assert read_bytes(tmp_path / kept[0]) == LF_PAGE
    assert out.startswith(f"An error occurred: {str(path)!r} was set aside by a replacement that "
                          f"failed ([Errno 22] Unable to move the replacement file")
    assert out.endswith(f"and could not be put back ([Errno 5] Input/output error); its original "
                        f"text is kept in {str(tmp_path / kept[0])!r}, and the next run puts it "
                        f"back\n")
    monkeypatch.setattr(os, "replace", windows.replace)  # the original can be moved again

    installer.add_code_after_line(str(path), "\nX\n", "A")

    assert read_bytes(path) == expected
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


HIDDEN, SYSTEM = 0x2, 0x4  # FILE_ATTRIBUTE_*


@pytest.mark.skipif(os.name != "nt", reason="Windows' own file attributes")
@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
def test_a_patched_file_keeps_its_windows_attributes(installer, tmp_path, function):
    import ctypes
    expected = made_of_lf_page(installer, tmp_path, function)
    path = write_old(tmp_path / "page.txt", LF_PAGE)
    assert ctypes.windll.kernel32.SetFileAttributesW(str(path), HIDDEN | SYSTEM)
    identity = os.stat(path).st_ino

    call(installer, function, str(path))

    assert read_bytes(path) == expected
    assert os.stat(path).st_file_attributes & (HIDDEN | SYSTEM) == HIDDEN | SYSTEM
    assert os.stat(path).st_ino != identity  # through a fresh file
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


@pytest.mark.parametrize("page_there", [False, True])
def test_an_original_left_aside_by_a_stopped_replacement_is_put_back_or_removed(
        installer, tmp_path, page_there):
    """A run stopped inside Windows' replacement: between its two renames
    (the file's name free, the original under the backup name), or after
    them, before the backup was removed (the file replaced)."""
    path = tmp_path / "page.txt"
    aside = write_old(backup_name(path), LF_PAGE)
    if page_there:
        write_old(path, LF_PAGE.replace(b"A {", b"A new {"))

    installer.add_code_after_line(str(path), "\nX\n", "A")

    first = b"<p>\n A new {\nX\n" if page_there else b"<p>\n A {\nX\n"
    assert read_bytes(path).startswith(first.replace(b"\n", os.linesep.encode()))
    assert listing(tmp_path) == ["page.txt"] and not os.path.exists(aside)


@pytest.mark.parametrize("how", ["no sync", "disk full"])
@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
def test_a_failed_fresh_file_is_closed_before_it_is_removed(installer, tmp_path, monkeypatch,
                                                            windows, function, how):
    """Windows removes no open file: the fresh file must be closed first."""
    if how == "no sync":
        def refuse(fd):
            raise OSError(5, "Input/output error")
        monkeypatch.setattr(os, "fsync", refuse)
    else:
        windows_open = windows.open

        def full_disk(file, mode="r", *args, **kwargs):
            f = windows_open(file, mode, *args, **kwargs)
            return FailingWrites(f) if mode == "x" else f
        monkeypatch.setattr("builtins.open", full_disk)
    path = tmp_path / "page.txt"
    write_old(path, LF_PAGE)

    if function in INSERTIONS:
        call(installer, function, str(path))
    else:
        with pytest.raises(OSError):
            call(installer, function, str(path))

    assert windows.refusals == []
    assert read_bytes(path) == LF_PAGE
    assert listing(tmp_path) == ["page.txt"]


def test_the_run_at_import_patches_a_held_page_in_place(tmp_path):
    """A page held open by another program for good: both page steps wait
    their second, then write it in place; the script is patched too, and
    nothing is left beside them."""
    folder = make_folder(tmp_path / "app")
    page = os.path.join(folder, PAGE)
    before = snapshot(folder)

    done = import_from(folder, before=install_code(held=[page]), after="""
        print("sleeps", len(WINDOWS.sleeps))
    """)

    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["sleeps 10"]
    assert read_bytes(page) != before[PAGE]
    assert read_bytes(os.path.join(folder, SCRIPT)) != before[SCRIPT]
    assert sorted(snapshot(folder)) == sorted(before)


# ------------------------------------------------------------ paths as bytes

@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
def test_a_path_given_as_bytes_names_the_same_file(installer, tmp_path, capsys, function):
    as_text = tmp_path / "text.txt"
    as_bytes = tmp_path / "bytes.txt"
    for path in (as_text, as_bytes):
        write_old(path, LF_PAGE)

    call(installer, function, str(as_text))
    call(installer, function, os.fsencode(as_bytes))

    assert read_bytes(as_bytes) == read_bytes(as_text) != LF_PAGE
    assert capsys.readouterr().out == ""


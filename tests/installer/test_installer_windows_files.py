"""The five text-file functions and the run at import under Windows' file
semantics, stood in for here (see windows_files): "\\r\\n" text mode and the
ANSI code page, and files that another program holds open."""

import os

import pytest

from old_files import write_old
from installer_support import (PAGE, SCRIPT, FailingWrites, import_from, make_folder, read_bytes,
                               snapshot)
from windows_files import WindowsFiles, crlf, install_code

INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
REMOVALS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]


def call(installer, function, path):
    if function in INSERTIONS:
        return getattr(installer, function)(path, "\nX\n", "A")
    return getattr(installer, function)(path, ["B"])


@pytest.fixture
def windows(monkeypatch):
    return WindowsFiles().install(monkeypatch.setattr)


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

HELD_NOTE = ("the file is held by another program: tried 6 times over about a second; "
             "it was left as it was")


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

    def let_go(sleeps):
        if sleeps == released_after:
            windows.held.clear()
    windows.on_sleep = let_go

    assert call(installer, function, str(path)) is None

    assert read_bytes(path) == read_bytes(expected_path)
    assert len(windows.sleeps) == released_after
    assert [op for op, _ in windows.refusals] == ["replace"] * released_after
    assert capsys.readouterr().out == ""
    assert listing(tmp_path) == ["expected.txt", "page.txt"]


@pytest.mark.parametrize("function", INSERTIONS + REMOVALS)
def test_a_file_held_for_good_is_reported_and_left_whole(installer, tmp_path, capsys, windows,
                                                         function):
    path = tmp_path / "page.txt"
    write_old(path, LF_PAGE)
    windows.held.add(os.path.normcase(os.path.realpath(path)))

    if function in INSERTIONS:
        assert call(installer, function, str(path)) is None
        out = capsys.readouterr().out
        assert out.startswith("An error occurred: [Errno 13] The process cannot access the file ")
        assert out.endswith(f" -> {str(path)!r} ({HELD_NOTE})\n")
        assert out.count("\n") == 1
    else:
        with pytest.raises(PermissionError) as raised:
            call(installer, function, str(path))
        assert raised.value.__notes__ == [HELD_NOTE]
        assert capsys.readouterr().out == ""

    assert read_bytes(path) == LF_PAGE
    # Tried six times, with a pause before each of the five retries: about a
    # second of waiting in all.
    assert [op for op, _ in windows.refusals] == ["replace"] * 6
    assert len(windows.sleeps) == 5 and 0.5 <= sum(windows.sleeps) <= 2
    assert listing(tmp_path) == ["page.txt"]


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


def test_the_run_at_import_waits_for_a_held_page(tmp_path):
    """A page held open by another program for good: both page steps are
    reported, the script is patched, and nothing is left beside them."""
    folder = make_folder(tmp_path / "app")
    page = os.path.join(folder, PAGE)
    before = snapshot(folder)

    done = import_from(folder, before=install_code(held=[page]), after="""
        print("sleeps", len(WINDOWS.sleeps))
    """)

    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 3, lines
    for line in lines[:2]:
        assert line.startswith("An error occurred: [Errno 13] The process cannot access ")
        assert line.endswith(f" -> {page!r} ({HELD_NOTE})")
    assert lines[2] == "sleeps 10"
    assert read_bytes(page) == before[PAGE]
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


"""A rewrite that fails part-way leaves the original file byte for byte,
whether it goes through a fresh file that replaces the original or, where
that cannot be, rewrites the original in place and writes it back on failure.

Most failures are brought about by substituting the interpreter's own
services, which the module looks up at the moment of each call; the file
rights are tried in a process that gives up root first, since no right stops
root."""

import errno
import io
import os
import shutil
import tempfile

import pytest

from installer_support import (PAGE, SCRIPT, FailingWrites, import_from, make_folder, read_bytes,
                               snapshot)

ORIGINAL = b"<div class=\"m\">\r\n  A x\r\n</div>\r\nrest"


def break_rewrite(monkeypatch, how):
    real_open = io.open
    if how == "disk full":
        def fake_open(file, mode="r", *args, **kwargs):
            f = real_open(file, mode, *args, **kwargs)
            return FailingWrites(f) if mode == "x" else f
        monkeypatch.setattr(io, "open", fake_open)
    elif how == "no replace":
        def fake_replace(src, dst):
            raise OSError(errno.EXDEV, "Invalid cross-device link")
        monkeypatch.setattr(os, "replace", fake_replace)
    else:
        def fake_chmod(path, mode):
            raise PermissionError(errno.EPERM, "Operation not permitted")
        monkeypatch.setattr(os, "chmod", fake_chmod)


HOW = ["disk full", "no replace", "no chmod"]


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("function", ["add_code_after_line", "add_code_after_two_lines",
                                      "add_code_after_three_lines"])
def test_failed_insertion_rewrite_keeps_the_original(installer, tmp_path, monkeypatch, capsys,
                                                     how, function):
    path = tmp_path / "page.html"
    path.write_bytes(ORIGINAL)
    break_rewrite(monkeypatch, how)

    assert getattr(installer, function)(str(path), "\nX\n", "x") is None

    out = capsys.readouterr().out
    assert out.startswith("An error occurred: [Errno ") and out.count("\n") == 1
    assert read_bytes(path) == ORIGINAL
    assert os.listdir(tmp_path) == ["page.html"]


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("function", ["delete_blocks_from_html_file", "delete_blocks_from_js_file"])
def test_failed_removal_rewrite_keeps_the_original(installer, tmp_path, monkeypatch, capsys,
                                                   how, function):
    path = tmp_path / "page.html"
    path.write_bytes(ORIGINAL)
    break_rewrite(monkeypatch, how)

    with pytest.raises(OSError):
        getattr(installer, function)(str(path), ["no such marker"])

    assert capsys.readouterr().out == ""
    assert read_bytes(path) == ORIGINAL
    assert os.listdir(tmp_path) == ["page.html"]


@pytest.fixture
def open_folder():
    """A folder that a user without privileges can reach (the test's own
    temporary folders are closed to other users)."""
    folder = tempfile.mkdtemp(prefix="installer-rights-")
    os.chmod(folder, 0o755)
    yield folder
    shutil.rmtree(folder)


def import_without_privileges(folder):
    """Imports the module copy in `folder` in a fresh process that, when the
    tests run as root, first gives up root for the user nobody, so that file
    rights hold for it."""
    return import_from(folder, before="""
        import os
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
    """)


@pytest.mark.skipif(not hasattr(os, "geteuid"), reason="POSIX file rights")
@pytest.mark.parametrize("case", ["read-only page", "folder refuses new files"])
def test_file_rights_are_kept(open_folder, case):
    make_folder(open_folder)
    page, script = os.path.join(open_folder, PAGE), os.path.join(open_folder, SCRIPT)
    if case == "read-only page":
        # The folder would take the fresh file, but the page may not be written.
        os.chmod(open_folder, 0o777)
        os.chmod(page, 0o444)
        os.chmod(script, 0o666)
    else:
        # Both files may be written, the folder takes no new file.
        os.chmod(page, 0o666)
        os.chmod(script, 0o666)
    before = snapshot(open_folder)

    done = import_without_privileges(open_folder)

    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    if case == "read-only page":
        refused = f"An error occurred: [Errno 13] Permission denied: {page!r}"
        assert lines == [refused, refused]
        assert read_bytes(page) == before[PAGE]
        assert read_bytes(script) != before[SCRIPT]
        assert sorted(os.listdir(open_folder)) == sorted(before)
    else:
        # Rewritten in place: patched, and still nothing new in the folder.
        assert lines == []
        assert read_bytes(page) != before[PAGE] and read_bytes(script) != before[SCRIPT]
        assert sorted(os.listdir(open_folder)) == sorted(before)


# ------------------------------------------------------------ in place

FUNCTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
             "delete_blocks_from_html_file", "delete_blocks_from_js_file"]
PAGE_TEXT = b"<div class=\"m\">\r\n  A x\r\n <div>\r\n</div>\r\n</div>\r\nrest\r\n"


def call(installer, function, path):
    if function.startswith("add"):
        return getattr(installer, function)(path, "\nX\n", "x")
    return getattr(installer, function)(path, ["A x"])


def what_the_function_writes(installer, folder, function):
    path = os.path.join(folder, "reference.html")
    with open(path, "wb") as f:
        f.write(PAGE_TEXT)
    call(installer, function, path)
    content = read_bytes(path)
    os.remove(path)
    assert content != PAGE_TEXT
    return content


def refuse_fresh_files(monkeypatch, error):
    real_open = io.open

    def fake_open(file, mode="r", *args, **kwargs):
        if mode == "x":
            raise error
        return real_open(file, mode, *args, **kwargs)
    monkeypatch.setattr(io, "open", fake_open)


@pytest.mark.parametrize("error", [
    PermissionError(errno.EACCES, "Permission denied"),
    OSError(errno.EROFS, "Read-only file system"),
], ids=["no right to add files", "read-only folder"])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_folder_that_takes_no_fresh_file_gets_the_file_rewritten_in_place(
        installer, tmp_path, monkeypatch, capsys, function, error):
    expected = what_the_function_writes(installer, tmp_path, function)
    path = tmp_path / "page.html"
    path.write_bytes(PAGE_TEXT)
    identity = os.stat(path).st_ino
    refuse_fresh_files(monkeypatch, error)

    assert call(installer, function, str(path)) is None

    assert capsys.readouterr().out == ""
    assert read_bytes(path) == expected
    assert os.stat(path).st_ino == identity
    assert os.listdir(tmp_path) == ["page.html"]


@pytest.mark.skipif(not hasattr(os, "link"), reason="hard links")
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_file_with_another_link_is_rewritten_through_both(installer, tmp_path, capsys,
                                                            function):
    expected = what_the_function_writes(installer, tmp_path, function)
    path = tmp_path / "page.html"
    path.write_bytes(PAGE_TEXT)
    other = tmp_path / "other-name.html"
    os.link(path, other)

    call(installer, function, str(path))

    assert capsys.readouterr().out == ""
    assert read_bytes(path) == read_bytes(other) == expected
    assert os.stat(path).st_nlink == 2
    assert sorted(os.listdir(tmp_path)) == ["other-name.html", "page.html"]


class Interrupting(FailingWrites):
    """A file whose second write is interrupted by Ctrl+C."""

    def write(self, text):
        self._writes += 1
        if self._writes == 2:
            raise KeyboardInterrupt
        return self._file.write(text)


IN_PLACE_NOTE = "the file was rewritten in place (its folder takes no new file); "


@pytest.mark.parametrize("how, write_back, note", [
    ("disk full", "works", "its original text was written back"),
    ("interrupted", "works", "its original text was written back"),
    ("disk full", "fails", "writing its original text back failed too: [Errno 5] Input/output "
                           "error"),
])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_an_in_place_rewrite_that_fails_part_way_writes_the_original_back(
        installer, tmp_path, monkeypatch, capsys, function, how, write_back, note):
    path = tmp_path / "page.html"
    path.write_bytes(PAGE_TEXT)
    real_open = io.open

    def fake_open(file, mode="r", *args, **kwargs):
        if mode == "x":
            raise PermissionError(errno.EACCES, "Permission denied", file)
        if mode == "wb" and write_back == "fails":
            raise OSError(errno.EIO, "Input/output error")
        f = real_open(file, mode, *args, **kwargs)
        if mode == "w":
            return Interrupting(f) if how == "interrupted" else FailingWrites(f)
        return f
    monkeypatch.setattr(io, "open", fake_open)

    if how == "interrupted":
        with pytest.raises(KeyboardInterrupt) as raised:
            call(installer, function, str(path))
        assert raised.value.__notes__ == [IN_PLACE_NOTE + note]
    elif function.startswith("add"):
        call(installer, function, str(path))
        assert capsys.readouterr().out == ("An error occurred: [Errno 28] No space left on device "
                                           f"({IN_PLACE_NOTE + note})\n")
    else:
        with pytest.raises(OSError) as raised:
            call(installer, function, str(path))
        assert raised.value.__notes__ == [IN_PLACE_NOTE + note]
    if write_back == "works":
        assert read_bytes(path) == PAGE_TEXT
    else:
        # Nothing could go back: what the one write before the failure left.
        assert read_bytes(path) != PAGE_TEXT
    assert os.listdir(tmp_path) == ["page.html"]

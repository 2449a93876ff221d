"""A rewrite that fails part-way leaves the original file byte for byte.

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

from installer_support import PAGE, SCRIPT, import_from, make_folder, read_bytes, snapshot

ORIGINAL = b"<div class=\"m\">\r\n  A x\r\n</div>\r\nrest"


class FailingWrites:
    """A file whose second write fails, as on a full disk."""

    def __init__(self, file):
        self._file = file
        self._writes = 0

    def write(self, text):
        self._writes += 1
        if self._writes == 2:
            raise OSError(errno.ENOSPC, "No space left on device")
        return self._file.write(text)

    def __getattr__(self, name):
        return getattr(self._file, name)


def break_rewrite(monkeypatch, how):
    real_open = io.open
    if how == "no fresh file":
        def fake_open(file, mode="r", *args, **kwargs):
            if mode == "x":
                raise PermissionError(errno.EACCES, "Permission denied", file)
            return real_open(file, mode, *args, **kwargs)
        monkeypatch.setattr(io, "open", fake_open)
    elif how == "disk full":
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


HOW = ["no fresh file", "disk full", "no replace", "no chmod"]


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
        assert len(lines) == 4
        assert all(line.startswith("An error occurred: [Errno 13] Permission denied: ")
                   for line in lines)
        assert snapshot(open_folder) == before

"""A rewrite that fails part-way leaves the original file byte for byte.

The tests run as root, which no folder permission stops, so the failures are
brought about by substituting the interpreter's own services, which the
module looks up at the moment of each call."""

import errno
import io
import os

import pytest

from installer_support import read_bytes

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

"""read_data_from_file and process_data: the settings file of the front end."""

import builtins
import io
import json
import os
import pathlib
import sys
from collections import defaultdict

import pytest

import Quorvex

read = Quorvex.read_data_from_file
process = Quorvex.process_data


@pytest.fixture
def opened(monkeypatch):
    """builtins.open replaced by one that hands out the real files and keeps
    them, so a test can see that each was closed."""
    files = []
    real_open = builtins.open

    def tracking_open(*args, **kwargs):
        f = real_open(*args, **kwargs)
        files.append(f)
        return f

    monkeypatch.setattr(builtins, "open", tracking_open)
    return files


def settings(tmp_path, content):
    path = tmp_path / "form_data.txt"
    if isinstance(content, bytes):
        path.write_bytes(content)
    else:
        path.write_text(content, newline="")
    return path


@pytest.mark.parametrize(
    "content, value",
    [
        ('{"option_menu_quorvex": "Quorvex on Low", "casino": "C"}',
         {"option_menu_quorvex": "Quorvex on Low", "casino": "C"}),
        ('{}', {}),
        ('\n {"option_menu_quorvex": "Quorvex on High"}\r\n', {"option_menu_quorvex": "Quorvex on High"}),
        ("null", None),  # like an empty file: a live session keeps waiting
        ("[1, 2]", [1, 2]),
        ("42", 42),
        ("-1.5", -1.5),
        ('"Quorvex on Low"', "Quorvex on Low"),
        ("true", True),
    ],
)
def test_the_file_gives_its_json_value_and_is_closed(tmp_path, opened, content, value):
    path = settings(tmp_path, content)
    assert read(str(path)) == value
    assert len(opened) == 1 and opened[0].closed


@pytest.mark.parametrize(
    "content, error",
    [
        ("\n", json.JSONDecodeError),  # anything but 0 bytes is parsed
        (" ", json.JSONDecodeError),
        ('{"option_menu_quorvex": "Quorv', json.JSONDecodeError),  # caught half written
        ("{} {}", json.JSONDecodeError),
        ("{'option_menu_quorvex': 1}", json.JSONDecodeError),
        (b"\xff\xfe\x00", ValueError),  # not text in the host's encoding, or not JSON
    ],
)
def test_a_file_that_is_not_one_json_document_fails_and_is_closed(tmp_path, opened, content, error):
    path = settings(tmp_path, content)
    with pytest.raises(error):
        read(str(path))
    assert len(opened) == 1 and opened[0].closed


def test_an_error_of_the_hosts_json_reader_passes_unchanged_and_the_file_is_closed(
        tmp_path, opened, monkeypatch):
    failure = RuntimeError("reader broke")

    def load(file):
        assert isinstance(file, io.TextIOBase) and not file.closed
        raise failure

    monkeypatch.setattr(json, "load", load)
    with pytest.raises(RuntimeError) as failed:
        read(str(settings(tmp_path, "{}")))
    assert failed.value is failure
    assert opened[0].closed


def test_the_hosts_json_reader_is_used(tmp_path, monkeypatch):
    answer = object()
    monkeypatch.setattr(json, "load", lambda file: answer)
    assert read(str(settings(tmp_path, "not json at all"))) is answer


def test_an_empty_file_gives_none_without_being_opened(tmp_path, monkeypatch):
    path = settings(tmp_path, "")
    sizes = []
    real_stat = os.stat
    monkeypatch.setattr(os, "stat", lambda *a, **k: sizes.append(a[0]) or real_stat(*a, **k))

    def no_open(*args, **kwargs):
        raise AssertionError("the empty file was opened")

    monkeypatch.setattr(builtins, "open", no_open)
    assert read(str(path)) is None
    assert sizes == [str(path)]  # the size came from the host's file status


@pytest.mark.parametrize(
    "make_path, error",
    [
        (lambda tmp: tmp / "missing.txt", FileNotFoundError),
        (lambda tmp: tmp / "no folder" / "form_data.txt", FileNotFoundError),
    ],
    ids=["missing-file", "missing-folder"],
)
def test_a_file_that_cannot_be_read_gives_the_hosts_error(tmp_path, opened, make_path, error):
    with pytest.raises(error):
        read(str(make_path(tmp_path)))
    assert all(f.closed for f in opened)


def fifo(tmp):
    path = tmp / "form_data.txt"
    os.mkfifo(path)
    return path


def link_to_zeros(tmp):
    path = tmp / "form_data.txt"
    path.symlink_to("/dev/zero")
    return path


def too_large(tmp):
    return settings(tmp, '{"option_menu_quorvex": "Quorvex on Low", "pad": "%s"}' % ("x" * 2**20))


POSIX = pytest.mark.skipif(sys.platform == "win32", reason="POSIX files")


@pytest.mark.parametrize("make_path, error, words", [
    (lambda tmp: tmp, IsADirectoryError, "Is a directory"),
    pytest.param(fifo, OSError, "Not a regular file", marks=POSIX),
    pytest.param(link_to_zeros, OSError, "Not a regular file",
                 marks=[POSIX, pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="no /dev/zero")]),
    (too_large, OSError, "Larger than a settings file"),
], ids=["folder", "fifo", "device", "too-large"])
def test_a_file_that_can_never_be_the_settings_is_refused_unopened(tmp_path, opened, make_path,
                                                                   error, words):
    """Neither blocks nor reads without end: one OSError naming the path."""
    path = str(make_path(tmp_path))
    with pytest.raises(error, match=words) as refused:
        read(path)
    assert refused.value.filename == path
    assert opened == []


class PlainPathLike:
    """An os.PathLike object that is not a pathlib path."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("wrap", [str, pathlib.Path, lambda p: PlainPathLike(str(p)), os.fsencode,
                                  lambda p: PlainPathLike(os.fsencode(p))],
                         ids=["str", "Path", "PathLike", "bytes", "PathLike of bytes"])
def test_text_bytes_and_path_like_paths_are_taken(tmp_path, wrap):
    path = settings(tmp_path, '{"option_menu_quorvex": "Quorvex on High"}')
    assert read(wrap(path)) == {"option_menu_quorvex": "Quorvex on High"}
    assert read(wrap(settings(tmp_path, ""))) is None


@pytest.mark.parametrize("path", [None, 3.5, bytearray(b"form_data.txt"), ["form_data.txt"], object()],
                         ids=["None", "float", "bytearray", "list", "object"])
def test_other_paths_are_refused(monkeypatch, path):
    touched = []

    def untouchable(*args, **kwargs):
        touched.append(args)
        raise AssertionError("the path was used")

    with monkeypatch.context() as patch:
        patch.setattr(os, "stat", untouchable)
        patch.setattr(builtins, "open", untouchable)
        with pytest.raises(TypeError) as raised:
            read(path)
    assert touched == []
    # In the host's open's own words.
    assert str(raised.value) == f"expected str, bytes or os.PathLike object, not {type(path).__name__}"


@pytest.mark.parametrize("kind", ["pipe", "file", "True"])
def test_an_integer_is_never_taken_as_an_open_file(tmp_path, kind):
    content = b'{"option_menu_quorvex": "Quorvex on Low"}'
    if kind == "pipe":
        fd, writer = os.pipe()
        os.write(writer, content)
        os.close(writer)
    else:
        fd = os.open(settings(tmp_path, content), os.O_RDONLY)
    saved_stdout = None
    if kind == "True":
        # True is the integer 1, standard output: lent the file for the call.
        saved_stdout = os.dup(1)
        os.dup2(fd, 1)
        os.close(fd)
        fd = True
    try:
        with pytest.raises(TypeError, match="file_path"):
            read(fd)
        os.fstat(fd)  # still open
        assert os.read(fd, 1000) == content  # and nothing was read from it
    finally:
        if saved_stdout is None:
            os.close(fd)
        else:
            os.dup2(saved_stdout, 1)
            os.close(saved_stdout)


@pytest.mark.parametrize(
    "data, value",
    [
        ({"option_menu_quorvex": "Quorvex on Low"}, "Quorvex on Low"),
        ({"option_menu_quorvex": "Quorvex on High", "casino": "C"}, "Quorvex on High"),
        ({"option_menu_quorvex": ""}, ""),  # returned unchanged, not checked
        ({"option_menu_quorvex": None}, None),
        ({"option_menu_quorvex": [3]}, [3]),
        ({}, None),
        ({"Option_menu_quorvex": "Quorvex on Low"}, None),
        (defaultdict(str), None),  # a missing key is not made up
    ],
    ids=repr,
)
def test_process_data_gives_the_option(data, value):
    before = dict(data)
    got = process(data)
    assert got == value and type(got) is type(value)
    assert dict(data) == before
    if "option_menu_quorvex" in data:
        assert got is data["option_menu_quorvex"]


@pytest.mark.parametrize("data", [None, [], ["option_menu_quorvex"], 42, "option_menu_quorvex"], ids=repr)
def test_process_data_of_something_else_fails_with_the_attribute_error(data):
    with pytest.raises(AttributeError, match="get"):
        process(data)


def test_settings_round_trip(tmp_path):
    # What the front end writes is what the live session reads.
    path = settings(tmp_path, json.dumps({"option_menu_quorvex": "Quorvex on High", "volume": 3}))
    assert process(read(str(path))) == "Quorvex on High"


@pytest.mark.parametrize("content", [
    '{"option_menu_quorvex": "Quorvex on Low",\r\n "casino": "Caf\xe9 \u20ac"}\r\n',
    '{"option_menu_quorvex": "Quorvex on Low", "casino": "Caf\xe9 \u20ac"}',
])
def test_a_file_the_front_end_wrote_on_windows(tmp_path, monkeypatch, content):
    """Read in the ANSI code page with "\r\n" line ends, as the host reads it
    there; the file is closed again (Windows would hold it otherwise)."""
    from windows_files import ANSI_CODE_PAGE, WindowsFiles

    path = tmp_path / "form_data.txt"
    path.write_bytes(content.encode(ANSI_CODE_PAGE))
    windows = WindowsFiles().install(monkeypatch.setattr)

    assert read(str(path)) == {"option_menu_quorvex": "Quorvex on Low", "casino": "Caf\xe9 \u20ac"}
    assert not windows.in_use(path)

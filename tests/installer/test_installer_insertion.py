"""The three line-anchored insertion functions on small files."""

import builtins
import os
import pathlib
import sys

import pytest

from old_files import write_old
from installer_support import read_bytes

AFTER_1 = "add_code_after_line"
AFTER_2 = "add_code_after_two_lines"
AFTER_3 = "add_code_after_three_lines"
ALL = (AFTER_1, AFTER_2, AFTER_3)

FIVE = b"A x\nB1\nB2\nB3\nC\n"
N = "\nX\n"


def written(content):
    """What the rewrite puts on disk for a text with "\\n" line ends."""
    return content.replace("\n", os.linesep).encode("ascii")


def not_found(target):
    return f"Target line '{target}' not found in file. Code not added.\n"


# function, file bytes, code_to_add, target_line, new content (None: unchanged)
INSERTIONS = [
    # The five-line example: A, B1, B2, B3, C with the anchor in A.
    (AFTER_1, FIVE, N, "x", "A x\nX\nB1\nB2\nB3\nC\n"),
    (AFTER_2, FIVE, N, "x", "A x\nB1\n\nX\nB1\nB2\nB3\nC\n"),
    (AFTER_3, FIVE, N, "x", "A x\nB1\nB2\nB3\n\nX\nB1\nB2\nB3\nC\n"),
    # Anchor on the last line, with and without its line end.
    (AFTER_1, b"p\nA x\n", N, "x", "p\nA x\nX\n"),
    (AFTER_2, b"p\nA x\n", N, "x", "p\nA x\n\nX\n"),
    (AFTER_3, b"p\nA x\n", N, "x", "p\nA x\n\nX\n"),
    (AFTER_1, b"p\nA x", N, "x", "p\nA x\nX\n"),
    (AFTER_2, b"p\nA x", N, "x", "p\nA x\nX\n"),
    (AFTER_3, b"p\nA x", N, "x", "p\nA x\nX\n"),
    # Only the first anchor line; two hits in one line give one insertion.
    (AFTER_1, b"x1\nx2\n", "N\n", "x", "x1N\nx2\n"),
    (AFTER_2, b"x x\nB\nx\n", "N\n", "x", "x x\nB\nN\nB\nx\n"),
    # Line ends "\r\n" and "\r" are read as "\n" and written as the platform's.
    (AFTER_1, b"A x\r\nB\r\nC", N, "x", "A x\nX\nB\nC"),
    (AFTER_2, b"A x\rB\rC\r", N, "x", "A x\nB\n\nX\nB\nC\n"),
    # The joins come from the inserted text alone.
    (AFTER_2, b"A x\nB1\nC\n", "\nX", "x", "A x\nB1\n\nXB1\nC\n"),
    (AFTER_1, b"A x\nB\n", "X\n", "x", "A xX\nB\n"),
    # Blanks count, nothing is trimmed; the empty anchor matches line one.
    (AFTER_1, b"opt\nopt \n", N, "opt ", "opt\nopt \nX\n"),
    (AFTER_1, b"a\nb\n", N, "", "a\nX\nb\n"),
    # The line end is part of the tested text.
    (AFTER_1, b"x y\nyx\nz\n", N, "x\n", "x y\nyx\nX\nz\n"),
    (AFTER_1, b"a\nb\n", N, "a\nb", None),
    # Fewer than three lines after the anchor: nothing copied.
    (AFTER_3, b"A x\nB1\n", N, "x", "A x\n\nX\nB1\n"),
    (AFTER_3, b"A x\nB1\nB2\n", N, "x", "A x\n\nX\nB1\nB2\n"),
    # B1 is the last line and has no line end: the file still ends without one.
    (AFTER_2, b"A x\nB1", N, "x", "A x\nB1\nX\nB1"),
    # Nothing to anchor on.
    (AFTER_1, b"", N, "x", None),
    (AFTER_3, b"a\nb\n", N, "zzz", None),
]


@pytest.mark.parametrize("function, content, code, target, expected", INSERTIONS)
def test_insertion(installer, tmp_path, capsys, function, content, code, target, expected):
    path = tmp_path / "f.txt"
    write_old(path, content)
    before = os.stat(path)

    result = getattr(installer, function)(str(path), code, target)

    assert result is None
    out = capsys.readouterr().out
    if expected is None:
        assert out == not_found(target)
        assert read_bytes(path) == content
        # Not reopened for writing: the very same file, untouched.
        after = os.stat(path)
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    else:
        assert out == ""
        assert read_bytes(path) == written(expected)


def test_not_found_line_shows_the_anchor_as_it_is(installer, tmp_path, capsys):
    path = tmp_path / "f.txt"
    write_old(path, b"a\n")
    installer.add_code_after_line(str(path), N, "it's {x} %s \\n")
    assert capsys.readouterr().out == not_found("it's {x} %s \\n")


@pytest.mark.parametrize("function", ALL)
def test_repeated_call_inserts_again_ahead_of_the_first_copy(installer, tmp_path, function):
    path = tmp_path / "f.txt"
    write_old(path, FIVE)
    getattr(installer, function)(str(path), "\nfirst\n", "x")
    getattr(installer, function)(str(path), "\nsecond\n", "x")
    content = read_bytes(path).decode("ascii").replace(os.linesep, "\n")
    assert content.count("first") == 1 and content.count("second") == 1
    assert content.index("second") < content.index("first")


def test_keywords_path_like_and_relative_paths(installer, tmp_path, monkeypatch):
    path = tmp_path / "f.txt"
    write_old(path, b"A x\nB\n")
    installer.add_code_after_three_lines(target_line="x", code_to_add="N\n",
                                         file_path=pathlib.Path(path))
    assert read_bytes(path) == written("A x\nN\nB\n")
    installer.add_code_after_two_lines(str(path), target_line="B", code_to_add="M\n")
    assert read_bytes(path) == written("A x\nN\nB\nM\n")
    monkeypatch.chdir(tmp_path)
    installer.add_code_after_line("f.txt", "!", "M")
    assert read_bytes(path) == written("A x\nN\nB\nM!")
    assert os.listdir(tmp_path) == ["f.txt"]


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permission bits and symbolic links")
def test_permission_bits_and_links_survive_the_rewrite(installer, tmp_path):
    real = tmp_path / "real.txt"
    write_old(real, b"A x\n")
    os.chmod(real, 0o640)
    link = tmp_path / "link.txt"
    link.symlink_to(real)

    installer.add_code_after_line(str(link), N, "x")

    assert link.is_symlink() and os.readlink(link) == str(real)
    assert read_bytes(real) == written("A x\nX\n")
    assert os.stat(real).st_mode & 0o7777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.txt", "real.txt"]


def error_text(action):
    try:
        action()
    except Exception as error:  # the text the host gives for the same failure
        return str(error)
    raise AssertionError("expected a failure")


class Descriptor:
    """Stands for a number wherever the host asks for an index."""

    def __index__(self):
        return 0


def read_with_host(path):
    with open(path) as f:
        f.readlines()


@pytest.mark.parametrize("function", ALL)
@pytest.mark.parametrize("case", ["missing", "folder", "undecodable", "anchor not text",
                                  "path is a descriptor", "path is an index", "code not text"])
def test_ordinary_errors_are_printed_and_the_file_kept(installer, tmp_path, capsys, function, case):
    path = tmp_path / "f.txt"
    content = b"A x\nB1\nB2\nB3\n"
    args = [str(path), N, "x"]
    if case == "missing":
        expected = error_text(lambda: read_with_host(path))
    elif case == "folder":
        path.mkdir()
        expected = error_text(lambda: read_with_host(path))
    elif case == "undecodable":
        content = b"A x\n\x81\xff\xfe\n"
        write_old(path, content)
        expected = error_text(lambda: read_with_host(path))
    elif case == "anchor not text":
        write_old(path, content)
        args[2] = 7
        expected = "'in <string>' requires string as left operand, not int"
    elif case == "path is a descriptor":
        # A descriptor of an open file is a number, not a path: never used.
        write_old(path, content)
        handle = open(path, "r+b")
        args[0] = handle.fileno()
        expected = "file_path must be a str, bytes or os.PathLike object, not int"
    elif case == "path is an index":
        # Anything that the file functions could take as a descriptor.
        write_old(path, content)
        args[0] = Descriptor()
        expected = "file_path must be a str, bytes or os.PathLike object, not Descriptor"
    else:  # the rewrite fails on its first write: the original stays whole
        write_old(path, content)
        args[1] = 12
        expected = "write() argument must be str, not int"

    assert getattr(installer, function)(*args) is None

    assert capsys.readouterr().out == f"An error occurred: {expected}\n"
    if case == "missing":
        assert not path.exists()
    elif case != "folder":
        assert read_bytes(path) == content
    if case == "path is a descriptor":
        handle.close()
    assert sorted(os.listdir(tmp_path)) == ([] if case == "missing" else ["f.txt"])


@pytest.mark.parametrize("function", ALL)
@pytest.mark.parametrize("args, kwargs, message", [
    ((1, 2), {}, "{}() takes exactly 3 positional arguments (2 given)"),
    ((1, 2, 3, 4), {}, "{}() takes exactly 3 positional arguments (4 given)"),
    ((), {"file_path": 1, "code_to_add": 2}, "{}() takes exactly 3 positional arguments (2 given)"),
    ((1, 2), {"target_line": 3, "target": 3}, "{}() got an unexpected keyword argument 'target'"),
    ((1, 2, 3), {"file_path": 1}, "{}() got multiple values for keyword argument 'file_path'"),
])
def test_argument_check_raises_before_any_work(installer, capsys, function, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(installer, function)(*args, **kwargs)
    assert str(raised.value) == message.format(function)
    assert capsys.readouterr().out == ""


class Refusal(Exception):
    pass


@pytest.mark.parametrize("function", ALL)
@pytest.mark.parametrize("error, passes_through", [
    (KeyboardInterrupt, True),
    (SystemExit, True),
    (Refusal, False),
    (PermissionError, False),
])
def test_only_ordinary_errors_are_caught(installer, tmp_path, monkeypatch, capsys, function,
                                         error, passes_through):
    path = tmp_path / "f.txt"
    write_old(path, FIVE)
    real_open = builtins.open

    def refusing_open(file, mode="r", *args, **kwargs):
        if str(file) == str(path):
            raise error("refused")
        return real_open(file, mode, *args, **kwargs)

    monkeypatch.setattr(builtins, "open", refusing_open)
    if passes_through:
        with pytest.raises(error):
            getattr(installer, function)(str(path), N, "x")
        assert capsys.readouterr().out == ""
    else:
        assert getattr(installer, function)(str(path), N, "x") is None
        assert capsys.readouterr().out == "An error occurred: refused\n"
    monkeypatch.undo()
    assert read_bytes(path) == FIVE

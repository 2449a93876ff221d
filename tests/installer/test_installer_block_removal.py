"""The two block-removal functions on small files."""

import os

import pytest

from old_files import write_old
from installer_support import read_bytes

HTML = "delete_blocks_from_html_file"
JS = "delete_blocks_from_js_file"


def written(content):
    return content.replace("\n", os.linesep).encode("ascii")


# function, file bytes, start_markers, content afterwards
REMOVALS = [
    # A block runs through the line at which its tokens balance out.
    (HTML, b"<p>\n<div M>\n  <div>\n  </div>\n</div>\n<p>end\n", ["M"], "<p>\n<p>end\n"),
    (JS, b"a();\nfunction M() {\n  if (x) {\n  }\n}\nb();\n", ["M"], "a();\nb();\n"),
    # Every block goes; the walk over the markers stops at the first hit.
    (JS, b"P {\n}\nk\nQ {\n}\nk2\n", ["Q", "P"], "k\nk2\n"),
    # No markers: nothing removed, the file still rewritten with the platform's line ends.
    (HTML, b"a\r\nb\rc", [], "a\nb\nc"),
    # The empty marker is in every line.
    (JS, b"a {\nb\n}\n", [""], ""),
    # A text is walked as its characters.
    (JS, b"a\nxyz\nb\nkeep\n", "ab", "xyz\nkeep\n"),
    # A first line that balances (or has no tokens at all) is its own block.
    (HTML, b"M <div>x</div>\nkeep\n", ["M"], "keep\n"),
    (JS, b"M;\nkeep\n", ["M"], "keep\n"),
    # One closing token and no opening one: the count falls to -1, the line goes alone.
    (JS, b"M }\nkeep {\n}\n", ["M"], "keep {\n}\n"),
    # Tokens are counted on the whole line, before the marker and inside strings too.
    (JS, b"{ M\n}\n}\nkeep\n", ["M"], "}\nkeep\n"),
    (JS, b"M = '{';\nx\n}\nkeep\n", ["M"], "keep\n"),
    # Case-sensitive; a longer tag name starting with "<div" counts; "</div>" is no "<div".
    (HTML, b"M <DIV>\nkeep\n</DIV>\n", ["M"], "keep\n</DIV>\n"),
    (HTML, b"M <divider>\nx\n</div>\nkeep\n", ["M"], "keep\n"),
    # A marker inside a running block restarts the count there and can end it early.
    (HTML, b"<div M>\nM, no opening tag\nstays\n</div>\n", ["M"], "stays\n</div>\n"),
    # A block that never balances runs to the end of the file.
    (HTML, b"keep\n<div M>\n<div>\n</div>\nlast", ["M"], "keep\n"),
    # No final line end stays so.
    (JS, b"a\nM\nb", ["M"], "a\nb"),
    # The line end is part of the tested text.
    (JS, b"aM\nMa\n", ["M\n"], "Ma\n"),
]


@pytest.mark.parametrize("function, content, markers, expected", REMOVALS)
def test_removal(installer, tmp_path, capsys, function, content, markers, expected):
    path = tmp_path / "f.txt"
    write_old(path, content)
    assert getattr(installer, function)(str(path), markers) is None
    assert read_bytes(path) == written(expected)
    assert capsys.readouterr().out == ""


def test_markers_by_keyword_and_a_generator_walked_once(installer, tmp_path):
    path = tmp_path / "f.txt"
    write_old(path, b"M {\n}\nM\nkeep\n")
    # A one-shot iterator is used up on the first line: the later M stays.
    installer.delete_blocks_from_js_file(start_markers=(m for m in ["M"]), file_path=str(path))
    assert read_bytes(path) == written("M\nkeep\n")


def host_error(action):
    try:
        action()
    except Exception as error:
        return type(error), str(error)
    raise AssertionError("expected a failure")


def read_with_host(path):
    with open(path) as f:
        f.readlines()


@pytest.mark.parametrize("function", [HTML, JS])
@pytest.mark.parametrize("case", ["missing", "folder", "undecodable", "marker not text",
                                  "markers not iterable", "path is a descriptor"])
def test_errors_reach_the_caller_and_the_file_stays(installer, tmp_path, capsys, function, case):
    path = tmp_path / "f.txt"
    content = b"a\nb\n"
    file_path, markers = str(path), ["a"]
    handle = None
    if case == "missing":
        expected = host_error(lambda: read_with_host(path))
    elif case == "folder":
        path.mkdir()
        expected = host_error(lambda: read_with_host(path))
    elif case == "undecodable":
        content = b"a\n\x81\xff\n"
        write_old(path, content)
        expected = host_error(lambda: read_with_host(path))
    elif case == "marker not text":
        # Line one is taken by "a" before the walk reaches 5; line two reaches it.
        write_old(path, content)
        markers = ["a", 5]
        expected = (TypeError, "'in <string>' requires string as left operand, not int")
    elif case == "markers not iterable":
        write_old(path, content)
        markers = 5
        expected = (TypeError, "'int' object is not iterable")
    else:
        write_old(path, content)
        handle = open(path, "r+b")
        file_path = handle.fileno()
        expected = (TypeError, "file_path must be a str, bytes or os.PathLike object, not int")

    with pytest.raises(Exception) as raised:
        getattr(installer, function)(file_path, markers)
    if handle is not None:
        handle.close()

    assert (type(raised.value), str(raised.value)) == expected
    assert capsys.readouterr().out == ""
    if case == "missing":
        assert not path.exists()
    elif case != "folder":
        assert read_bytes(path) == content
    assert sorted(os.listdir(tmp_path)) == ([] if case == "missing" else ["f.txt"])


@pytest.mark.parametrize("markers", [["a", 5], 5])
def test_bad_markers_go_unnoticed_when_no_line_reaches_them(installer, tmp_path, markers):
    path = tmp_path / "f.txt"
    write_old(path, b"a {\na }\n" if isinstance(markers, list) else b"")
    installer.delete_blocks_from_js_file(str(path), markers)
    assert read_bytes(path) == b""


@pytest.mark.parametrize("function", [HTML, JS])
@pytest.mark.parametrize("args, kwargs, message", [
    ((1,), {}, "{}() takes exactly 2 positional arguments (1 given)"),
    ((1, 2, 3), {}, "{}() takes exactly 2 positional arguments (3 given)"),
    ((1, 2), {"markers": 3}, "{}() got an unexpected keyword argument 'markers'"),
    ((1, 2), {"start_markers": 3}, "{}() got multiple values for keyword argument 'start_markers'"),
])
def test_argument_check(installer, function, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(installer, function)(*args, **kwargs)
    assert str(raised.value) == message.format(function)


DOCS = {
    HTML: [
        (0, ""),
        (4, "Removes all blocks of code in an HTML file starting with any marker in start_markers"),
        (4, "until the corresponding closing tag."),
        (4, ""),
        (4, ":param file_path: Path to the HTML file."),
        (4, ":param start_markers: List of start markers that signify the beginning of a block to remove."),
        (4, ""),
    ],
    JS: [
        (0, ""),
        (4, "Removes all blocks of code in a file starting with any marker in start_markers until the next closing brace."),
        (4, ""),
        (4, ":param file_path: Path to the JavaScript file."),
        (4, ":param start_markers: List of start markers that signify the beginning of a block to remove."),
        (4, ""),
    ],
}


@pytest.mark.parametrize("function", [HTML, JS])
def test_documentation_strings(installer, function):
    expected = "\n".join(" " * blanks + body for blanks, body in DOCS[function])
    assert getattr(installer, function).__doc__ == expected


def host_open_error(path):
    """The error the host's own open gives for `path`."""
    try:
        open(path, "r")
    except (OSError, TypeError) as error:
        return error
    raise AssertionError(f"{path!r} opened")


# Paths the host's open refuses, each in its own words: a missing file named
# as the bytes it was given, and paths of no path kind at all.
@pytest.mark.parametrize("make_path", [
    lambda tmp: os.fsencode(tmp / "none.txt"),
    lambda tmp: tmp / "none.txt",
    lambda tmp: None,
    lambda tmp: 1.5,
], ids=["bytes", "PathLike", "None", "float"])
def test_a_path_the_host_refuses_is_refused_in_its_words(installer, tmp_path, capsys, make_path):
    path = make_path(tmp_path)
    expected = host_open_error(path)

    with pytest.raises(type(expected)) as raised:
        installer.delete_blocks_from_html_file(path, ["<div"])
    installer.add_code_after_line(path, "X\n", "a")

    assert str(raised.value) == str(expected)
    assert getattr(raised.value, "filename", None) == getattr(expected, "filename", None)
    assert capsys.readouterr().out == f"An error occurred: {expected}\n"
    assert os.listdir(tmp_path) == []

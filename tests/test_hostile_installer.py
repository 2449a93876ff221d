"""Hostile arguments, file contents and host services against the installer's
five text-file functions, each held against a plain-Python statement.

The insertion functions catch every ordinary error, print one line and
return None; the block-removal functions print nothing and let every error
reach the caller. Either way the file is left whole: as it was, or as the
plain statement writes it, with no fresh file left beside it.
"""

import builtins
import os
import shutil
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given
from hypothesis import strategies as st

from old_files import write_old

from hostile import (IndexText, PathLike, HostError, Recipe, examples, hostile_objects, installer_module, outcome,
                     plain, replaced, std_streams_open, values)

INSERTIONS = {"add_code_after_line": 0, "add_code_after_two_lines": 1,
              "add_code_after_three_lines": 3}
REMOVALS = {"delete_blocks_from_html_file": ("<div", "</div>"),
            "delete_blocks_from_js_file": ("{", "}")}


@pytest.fixture(scope="module")
def installer(tmp_path_factory):
    return installer_module(tmp_path_factory.mktemp("empty_bundle"))


@pytest.fixture(autouse=True)
def streams_stay_open():
    yield
    assert std_streams_open()


# ------------------------------------------------------------ the references

def checked_path(file_path):
    """The module's guard: an integer (anything with __index__) that is no
    text, bytes or os.PathLike would be taken as an open descriptor; anything
    else goes as the host's open takes it, as plain text or bytes."""
    if not isinstance(file_path, (str, bytes, os.PathLike)) and \
            hasattr(type(file_path), "__index__"):
        raise TypeError("file_path must be a str, bytes or os.PathLike object")
    path = os.fspath(file_path)
    return "".join([path]) if isinstance(path, str) else bytes(path)  # never an index


def write_whole(path, lines):
    """The module writes a fresh file and puts it in place: a text that
    cannot be written leaves the file as it was."""
    for line in lines:
        if not isinstance(line, str):
            raise TypeError(f"write() argument must be str, not {type(line).__name__}")
    with open(path, "w") as f:
        for line in lines:
            f.write(line)


def reference_insertion(copied, file_path, code_to_add, target_line):
    try:
        path = checked_path(file_path)
        with open(path, "r") as f:
            lines = f.readlines()
        new_lines, found = [], False
        for i, line in enumerate(lines):
            new_lines.append(line)
            if target_line in line and not found:
                if copied == 0:
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                elif i + copied < len(lines):
                    new_lines.extend(lines[i + 1:i + 1 + copied])
                new_lines.append(code_to_add)
                found = True
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        write_whole(path, new_lines)
    except Exception as e:  # noqa: BLE001: every ordinary error is reported
        print(f"An error occurred: {e}")


def reference_removal(tokens, file_path, start_markers):
    opening, closing = tokens
    path = checked_path(file_path)
    with open(path, "r") as f:
        lines = f.readlines()
    kept, in_block, count = [], False, 0
    for line in lines:
        if any(marker in line for marker in start_markers):
            in_block, count = True, 0
        if in_block:
            count += line.count(opening) - line.count(closing)
            if count <= 0:
                in_block = False
            continue
        kept.append(line)
    write_whole(path, kept)


# ------------------------------------------------------------ the inputs

PIECES = ["a", "b", " ", "{", "}", "<div", "</div>", "\n", "\n", "\r\n", "\r", "é", "\x00"]
# A file whose end could be a rewrite's record cut inside its mark ("\n\0"
# and on) is left alone by design, which the rewrite guard's tests hold;
# here the file is the one the plain statement patches.
RECORD_MARK = b"\n\0Add_strategy_Quorvex: rewrite in place\0"


def could_be_a_cut_record(content):
    return any(content.endswith(RECORD_MARK[:k]) for k in range(2, len(RECORD_MARK)))


contents = st.one_of(
    st.lists(st.sampled_from(PIECES), max_size=20).map(lambda p: "".join(p).encode("utf-8")),
    st.binary(max_size=20),
    st.just(b"a\n" * 2000),
).filter(lambda content: not could_be_a_cut_record(content))
texts = st.lists(st.sampled_from(["a", "b", " ", "{", "<div", "\n", ""]), max_size=3).map("".join)


class Text(str):
    """A text subclass whose own methods misbehave: the module sees it as a
    text, and every operation it makes of it is the host's own."""

    def __str__(self):
        raise HostError("str of a text subclass")

    def __contains__(self, item):
        raise HostError("contains of a text subclass")


def text_recipes():
    return st.one_of(
        texts.map(plain),
        texts.map(lambda t: Recipe(lambda: Text(t), f"Text({t!r})")),
        values(),
    )


def path_recipes(target):
    paths = st.sampled_from([target, os.path.dirname(target), target + ".missing",
                             target + "\x00", ""])
    return st.one_of(
        paths.map(plain), paths.map(plain), paths.map(plain),
        paths.map(lambda p: Recipe(lambda: PathLike(p), f"PathLike({p!r})")),
        paths.map(lambda p: Recipe(lambda: PathLike(p.encode()), f"PathLike({p!r} as bytes)")),
        st.sampled_from([3, None, b"x"]).map(lambda a: Recipe(lambda: PathLike(a),
                                                               f"PathLike({a!r})")),
        st.just(Recipe(lambda: PathLike(HostError("__fspath__")), "PathLike(raises)")),
        st.sampled_from([0, 1, 2, True, 2 ** 70]).map(plain),  # never an open descriptor
        paths.map(lambda p: Recipe(lambda: p.encode(), f"{p!r} as bytes")),
        values(),
    )


def marker_recipes():
    def listed(rs):
        return Recipe(lambda: [r() for r in rs], repr(rs))

    def generated(rs):
        return Recipe(lambda: (r() for r in rs), f"generator of {rs!r}")
    items = st.lists(text_recipes(), max_size=3)
    return st.one_of(items.map(listed), items.map(listed), items.map(generated),
                     texts.map(plain), values(), hostile_objects())


# ------------------------------------------------------------ the runs

def run_on(folder, content, call, recipes):
    """The call on a fresh file holding `content`: its outcome, what it
    printed, the file's bytes after it and the folder's listing."""
    path = os.path.join(folder, "front.txt")
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    write_old(path, content)
    printed = []
    with replaced(builtins, "print", lambda *a, **k: printed.append(a)):
        result = outcome(call, *[r() for r in recipes])
    with open(path, "rb") as f:
        after = f.read()
    return result, printed, after, sorted(os.listdir(folder))


def error_line_kind(printed):
    """A printed line by its kind: the not-found line whole, an error line by
    its prefix (the error's own words are the implementation's)."""
    out = []
    for args in printed:
        line = " ".join(map(str, args))
        out.append("An error occurred: ..." if line.startswith("An error occurred: ") else line)
    return out


@pytest.mark.parametrize("function", sorted(INSERTIONS))
@examples(60)
@given(data=st.data(), content=contents)
def test_insertion_on_hostile_arguments(installer, tmp_path, function, data, content):
    folder = str(tmp_path)
    recipes = (data.draw(path_recipes(os.path.join(folder, "front.txt"))),
               data.draw(text_recipes()), data.draw(text_recipes()))
    native = run_on(folder, content, getattr(installer, function), recipes)
    expected = run_on(folder, content,
                      lambda *a: reference_insertion(INSERTIONS[function], *a), recipes)
    assert native[0] == ("ok", None)
    assert len(native[1]) <= 1
    assert error_line_kind(native[1]) == error_line_kind(expected[1])
    assert native[2:] == expected[2:]


@pytest.mark.parametrize("function", sorted(REMOVALS))
@examples(60)
@given(data=st.data(), content=contents)
def test_block_removal_on_hostile_arguments(installer, tmp_path, function, data, content):
    folder = str(tmp_path)
    recipes = (data.draw(path_recipes(os.path.join(folder, "front.txt"))),
               data.draw(marker_recipes()))
    native = run_on(folder, content, getattr(installer, function), recipes)
    expected = run_on(folder, content, lambda *a: reference_removal(REMOVALS[function], *a),
                      recipes)
    assert native[1] == []
    if native[0][0] == expected[0][0] == "error" and expected[0][1] == "TypeError" and \
            expected[0][2].startswith("file_path must be"):
        assert native[0][1] == "TypeError" and native[0][2].startswith("file_path must be")
    else:
        assert native[0] == expected[0]
    assert native[2:] == expected[2:]


# ------------------------------------------------------------ a misbehaving host

class Token:
    """What a replaced os.urandom hands back: its hex() is not a text."""

    def __init__(self, digits):
        self.digits = digits

    def hex(self):
        return self.digits


# Bytes laid out so that, read as a text object, they point the text's data
# at an address that cannot be read.
NOT_A_TEXT = b"\x04" + b"A" * 63
WRONG = [12345, None, NOT_A_TEXT, ["a"], Recipe(lambda: Text("ab"), "Text('ab')")]


def services():
    """(module, attribute, replacement) for the interpreter services the
    rewrite goes through, each misbehaving in one way."""
    cases = []
    for wrong in WRONG:
        make = wrong if isinstance(wrong, Recipe) else plain(wrong)
        cases.append((os, "urandom", lambda n, make=make: Token(make()), f"urandom {make!r}"))
        cases.append((os.path, "split", lambda p, make=make: (os.path.dirname(p), make()),
                      f"split {make!r}"))
        cases.append((os.path, "split", lambda p, make=make: make(), f"split gives {make!r}"))
    # A realpath that names no file (one that names another file is followed).
    for wrong in (12345, None, ["a"], ("a", "b")):
        cases.append((os.path, "realpath", lambda p, wrong=wrong: wrong, f"realpath {wrong!r}"))
    # An os.fsdecode that answers a descriptor: opening it would close it.
    for wrong in (1, True, Recipe(lambda: IndexText("x", 1), "IndexText('x', 1)")):
        make = wrong if isinstance(wrong, Recipe) else plain(wrong)
        cases.append((os, "fsdecode", lambda p, make=make: make(), f"fsdecode {make!r}"))
    for name in ("urandom", "stat", "chmod", "replace", "remove", "fsync", "fsdecode"):
        def failing(*a, name=name, **k):
            raise HostError(name)
        cases.append((os, name, failing, f"{name} raises"))
    return cases


@pytest.mark.parametrize("owner, name, replacement, shown", services(),
                         ids=[c[3] for c in services()])
@pytest.mark.parametrize("function", ["add_code_after_line", "delete_blocks_from_js_file"])
def test_rewrite_with_misbehaving_services_never_crashes(installer, tmp_path, function, owner,
                                                         name, replacement, shown):
    path = tmp_path / "front.txt"
    write_old(path, "a {\n}\nb\n")
    call = getattr(installer, function)
    args = (str(path), "X\n", "a") if function.startswith("add") else (str(path), ["a"])
    printed = []
    with replaced(builtins, "print", lambda *a, **k: printed.append(a)), \
            replaced(owner, name, replacement):
        result = outcome(call, *args)
    if function.startswith("add"):
        assert result == ("ok", None)
        assert len(printed) <= 1
    else:
        assert printed == []
    # An error of the host's own, not the interpreter's complaint about
    # how it was called.
    assert result[:2] != ("error", "SystemError")
    assert not any("internal function" in str(line) for line in printed)
    # The file is the old one or the new one, whole (in the platform's text
    # mode, as both are written), and nothing is left beside it.
    assert path.read_bytes() in [text.replace("\n", os.linesep).encode()
                                 for text in ("a {\n}\nb\n", "a {X\n}\nb\n", "b\n")]
    left = sorted(p.name for p in tmp_path.iterdir() if p.name != "front.txt")
    if name == "remove" and left:
        # The original's second name, which a broken remove cannot take off:
        # the old text, for the next run to remove.
        [second] = left
        assert second.startswith(".front.txt.quorvex-") and second.endswith(".bak")
        assert (tmp_path / second).read_bytes() == "a {\n}\nb\n".replace("\n", os.linesep).encode()
    else:
        assert left == []


class CountedLine(str):
    """A line as a host's own file reading may give it, whose count() of the
    block's opening token answers `opening` (and 0 for any other token)."""

    def __new__(cls, text, opening):
        line = super().__new__(cls, text)
        line.opening = opening
        return line

    def count(self, token):
        answer = self.opening if token in ("<div", "{") else 0
        if isinstance(answer, BaseException):
            raise answer
        return answer


@pytest.mark.parametrize("opening, expected", [
    (True, ("ok", None)),                   # counted as 1: the block runs to the end
    (2 ** 62, "OverflowError"),             # the running count leaves 64 bits
    (2 ** 63, "OverflowError"),             # one answer beyond 64 bits
    (-(2 ** 63), ("ok", None)),             # the count goes below 0: the block ends
    (1.5, "TypeError"),                     # not an integer
    (None, "TypeError"),
    (HostError("count"), "HostError"),
])
def test_block_removal_with_lines_that_count_as_the_host_says(installer, tmp_path, opening,
                                                             expected):
    path = tmp_path / "front.js"
    write_old(path, "a {\nb {\nc {\n")
    lines = [CountedLine(t, opening) for t in ("a {\n", "b {\n", "c {\n")]

    class HostFile:
        def readlines(self):
            return lines

        def close(self):
            pass

    stock = builtins.open

    def host_open(file, mode="r", *args, **kwargs):
        return HostFile() if mode == "r" else stock(file, mode, *args, **kwargs)

    with replaced(builtins, "open", host_open):
        result = outcome(installer.delete_blocks_from_js_file, str(path), ["a"])
    if isinstance(expected, tuple):
        assert result == expected
        assert path.read_text() == ("" if opening is True else "b {\nc {\n")
    else:
        assert result[:2] == ("error", expected)
        assert path.read_text() == "a {\nb {\nc {\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["front.js"]


# ------------------------------------------------------------ the run at import

BUNDLES = {
    "an integer": "sys._MEIPASS = 1",
    "bytes": "sys._MEIPASS = FOLDER.encode()",
    "a path object": "import pathlib; sys._MEIPASS = pathlib.Path(FOLDER)",
    "None": "sys._MEIPASS = None",
    "a text that raises": "sys._MEIPASS = Text(FOLDER)",
    "a missing folder": "sys._MEIPASS = FOLDER + '/missing'",
    "a null byte": "sys._MEIPASS = FOLDER + '\\x00'",
}
FRONT_ENDS = {
    "binary junk": {"index.html": b"\xff\xfe\x00<div>\x80" * 50, "scripts.js": b"\xc3"},
    "folders in their place": {"index.html": None, "scripts.js": None},
    "huge lines": {"index.html": b"<option value=\"Zephyrine\">" * 100000,
                   "scripts.js": b"{" * 300000},
    "empty": {"index.html": b"", "scripts.js": b""},
}


# Every bundle setting on junk files, and every kind of files in a bundle
# given as a path object.
IMPORTS = [(bundle, "binary junk") for bundle in sorted(BUNDLES)] + [
    ("a path object", front_end) for front_end in sorted(FRONT_ENDS) if front_end != "binary junk"]


@pytest.mark.parametrize("bundle, front_end", IMPORTS)
def test_the_run_at_import_on_hostile_settings_and_files(installer, tmp_path, bundle, front_end):
    """Each import in a fresh interpreter of this run's own environment (the
    sanitizer runtime included): it succeeds or fails with a Python error,
    never by a signal, and every file is left whole."""
    folder = tmp_path / "bundle"
    folder.mkdir()
    for name, content in FRONT_ENDS[front_end].items():
        if content is None:
            (folder / name).mkdir()
        else:
            write_old(folder / name, content)
    before = {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}
    module_folder = tmp_path / "module"
    module_folder.mkdir()
    shutil.copy(installer.__file__, module_folder)
    code = textwrap.dedent(f"""
        import sys
        FOLDER = {str(folder)!r}
        class Text(str):
            def __str__(self):
                raise RuntimeError("str of a text subclass")
            def __fspath__(self):
                raise RuntimeError("fspath of a text subclass")
        {BUNDLES[bundle]}
        sys.path.insert(0, {str(module_folder)!r})
        try:
            import Add_strategy_Quorvex
        except Exception as e:
            print("import failed:", type(e).__name__)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    for line in done.stdout.splitlines():
        assert line.startswith(("An error occurred: ", "Target line '", "import failed: ")), line
    after = {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}
    assert after.keys() == before.keys()
    for name, content in after.items():
        # Unchanged, or the content with insertions made: nothing lost.
        assert content == before[name] or len(content) > len(before[name])


@pytest.mark.parametrize("function, args, after", [
    ("add_code_after_line", ("X\n", "a"), "a {X\n}\n"),
    ("delete_blocks_from_js_file", (["a"],), ""),
])
def test_a_path_that_is_also_an_index_names_the_file(installer, tmp_path, function, args, after):
    path = tmp_path / "front.js"
    write_old(path, "a {\n}\n")
    other = tmp_path / "other.txt"
    other.write_text("other")
    with open(other) as held, replaced(builtins, "print", lambda *a, **k: None):
        getattr(installer, function)(IndexText(str(path), held.fileno()), *args)
        os.fstat(held.fileno())  # still open
        assert held.read() == "other"
    assert path.read_text() == after

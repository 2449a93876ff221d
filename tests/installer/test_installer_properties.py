"""The five text-file functions against a plain-Python statement of them, on
generated files, anchors and markers."""

import contextlib
import io
import os
import tempfile

from hypothesis import given, settings
from hypothesis import strategies as st

from old_files import date_back

PIECES = ["a", "b", " ", "x", "{", "}", "<div", "</div>", "<div>", "\n", "\n", "\r\n", "\r"]
texts = st.lists(st.sampled_from(PIECES), max_size=40).map("".join)
needles = st.lists(st.sampled_from(["a", "b", " ", "x", "{", "}", "<div", "\n"]),
                   max_size=3).map("".join)


def read_as_host(content):
    """The lines that reading in text mode gives: every line end becomes "\\n"."""
    return content.replace("\r\n", "\n").replace("\r", "\n").splitlines(keepends=True)


def inserted(copied, lines, code, target):
    """The new lines after inserting `code` behind the first line holding
    `target`, with `copied` following lines repeated before it; None when no
    line holds it."""
    new_lines, found = [], False
    for i, line in enumerate(lines):
        new_lines.append(line)
        if target in line and not found:
            if copied == 0 and line.endswith("\n"):
                new_lines[-1] = line.rstrip("\n")
            elif copied and i + copied < len(lines):
                new_lines.extend(lines[i + 1:i + 1 + copied])
            new_lines.append(code)
            found = True
    return new_lines if found else None


def without_blocks(opening, closing, lines, markers):
    kept, in_block, count = [], False, 0
    for line in lines:
        if any(marker in line for marker in markers):
            in_block, count = True, 0
        if in_block:
            count += line.count(opening) - line.count(closing)
            if count <= 0:
                in_block = False
            continue
        kept.append(line)
    return kept


def on_disk(lines):
    return "".join(lines).replace("\n", os.linesep).encode("ascii")


def call_on(content, call):
    """The file's bytes after the call, and what the call printed."""
    printed = io.StringIO()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "f.txt")
        with open(path, "wb") as f:
            f.write(content.encode("ascii"))
        date_back(path)
        with contextlib.redirect_stdout(printed):
            call(path)
        with open(path, "rb") as f:
            return f.read(), printed.getvalue()


INSERTIONS = {0: "add_code_after_line", 1: "add_code_after_two_lines",
              3: "add_code_after_three_lines"}


@settings(max_examples=300, deadline=None)
@given(copied=st.sampled_from(sorted(INSERTIONS)), content=texts, code=texts, target=needles)
def test_insertion_matches_the_plain_statement(installer, copied, content, code, target):
    function = getattr(installer, INSERTIONS[copied])
    after, out = call_on(content, lambda path: function(path, code, target))
    expected = inserted(copied, read_as_host(content), code, target)
    if expected is None:
        assert after == content.encode("ascii")
        assert out == f"Target line '{target}' not found in file. Code not added.\n"
    else:
        assert after == on_disk(expected)
        assert out == ""


@settings(max_examples=300, deadline=None)
@given(html=st.booleans(), content=texts, markers=st.lists(needles, max_size=3))
def test_block_removal_matches_the_plain_statement(installer, html, content, markers):
    if html:
        function, tokens = installer.delete_blocks_from_html_file, ("<div", "</div>")
    else:
        function, tokens = installer.delete_blocks_from_js_file, ("{", "}")
    after, out = call_on(content, lambda path: function(path, markers))
    assert after == on_disk(without_blocks(*tokens, read_as_host(content), markers))
    assert out == ""

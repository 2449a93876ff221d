# Types of the installer module Add_strategy_Quorvex, for plug-in authors and
# type checkers; the module itself is native.
#
# Importing it patches index.html and scripts.js in the host's bundle folder
# (sys._MEIPASS) or, without one, in the module's own folder, and prints one
# line for each step that could not be made; the import itself succeeds.
# Paths are str, bytes or os.PathLike; an int (a file descriptor) is refused
# with TypeError.

from collections.abc import Sequence
from os import PathLike

_Path = str | bytes | PathLike[str] | PathLike[bytes]

def add_code_after_line(file_path: _Path, code_to_add: str, target_line: str) -> None:
    """Inserts code_to_add in place of the line end of the first line holding
    target_line. Returns None and raises nothing: an error is printed as one
    line "An error occurred: ...", a missing anchor as "Target line '...' not
    found in file. Code not added.", and the file is left as it was."""

def add_code_after_two_lines(file_path: _Path, code_to_add: str, target_line: str) -> None:
    """As add_code_after_line, with the code after the anchor line and the
    line after it, which comes again after the code."""

def add_code_after_three_lines(file_path: _Path, code_to_add: str, target_line: str) -> None:
    """As add_code_after_line, with the code after the anchor line and the
    three lines after it, which come again after the code (with fewer than
    three, the code comes right after the anchor line)."""

def delete_blocks_from_html_file(file_path: _Path, start_markers: Sequence[str]) -> None:
    """Removes all blocks of code in an HTML file starting with any marker in
    start_markers until the corresponding closing tag.

    Returns None; prints nothing, and every error (a missing or unreadable
    file, a marker that is not a str) reaches the caller."""

def delete_blocks_from_js_file(file_path: _Path, start_markers: Sequence[str]) -> None:
    """Removes all blocks of code in a file starting with any marker in
    start_markers until the next closing brace.

    Returns None; prints nothing, and every error (a missing or unreadable
    file, a marker that is not a str) reaches the caller."""

# What the run at import set: the four snippets it inserted, the front-end
# folder and the two files' paths in it.
code1: str
code2: str
code3: str
code4: str
base_path: str
file_path_html: str
file_path_js: str

"""Shared pieces of the installer tests: the host's front-end files written for
the tests, the texts the installer puts in, and imports in fresh processes."""

import errno
import importlib.util
import os
import shutil
import subprocess
import sys
import textwrap

from old_files import date_back

MODULE = "Add_strategy_Quorvex"
FRONT_END = os.path.join(os.path.dirname(os.path.abspath(__file__)), "front_end")
PAGE = "index.html"
SCRIPT = "scripts.js"


def lines_of(rows):
    """Text from (leading blanks, text, trailing blanks) rows: a leading line
    feed, then every row on a line of its own. The trailing-blank count is
    checked against the text so that a lost blank shows here."""
    out = ["\n"]
    for blanks, body, trailing in rows:
        assert len(body) - len(body.rstrip(" ")) == trailing, body
        out.append(" " * blanks + body + "\n")
    return "".join(out)


CODE1 = lines_of([
    (44, '<option value="Quorvex">Quorvex</option>', 0),
])
CODE2 = lines_of([
    (36, '<div id="quorvex_container" class="hidden">', 0),
    (40, '<select id="option_menu_quorvex" name="option_menu_quorvex" >', 0),
    (44, '<option value="" disabled selected>Select a Quorvex option:</option>', 0),
    (44, '<option value="Quorvex on Low">Quorvex on Low</option>', 0),
    (44, '<option value="Quorvex on High">Quorvex on High</option>', 0),
    (40, '</select>   ', 3),
])
CODE3 = lines_of([
    (0, "toggleQuorvexOptions();", 0),
])
CODE4 = lines_of([
    (0, "function toggleQuorvexOptions() {", 0),
    (4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0),
    (4, "var quorvexContainer = document.getElementById('quorvex_container'); ", 1),
    (4, "var quorvexDropdown = document.getElementById('option_menu_quorvex'); ", 1),
    (0, "", 0),
    (4, "// Add event listener to the strategy dropdown", 0),
    (4, "strategyDropdown.addEventListener('change', function () {", 0),
    (8, "if (this.value === 'Quorvex') {", 0),
    (12, "quorvexContainer.classList.remove('hidden');", 0),
    (12, "quorvexDropdown.setAttribute('required', 'required'); // Make dropdown required", 0),
    (8, "} else {", 0),
    (12, "quorvexContainer.classList.add('hidden');", 0),
    (12, "quorvexDropdown.removeAttribute('required'); // Remove dropdown required attribute", 0),
    (12, 'quorvexDropdown.value = ""; // Reset dropdown value', 0),
])

ANCHOR1 = '<option value="Zephyrine">Zephyrine</option> '
ANCHOR2 = " " * 40 + ('<input type="number" id="lumiora_center_input" name="lumiora_center" '
                      'placeholder="Your lucky number" min="1" max="36">')
ANCHOR3 = "toggleQuadrelleOptions();"
ANCHOR4 = 'lumioraInput.value = "";'


# The closing lines that follow the anchors in the host's files.
PAGE_CLOSE = " " * 36 + "</div>\n"
SCRIPT_CLOSE = "        }\n    });\n}\n"


def replace_once(text, old, new):
    assert text.count(old) == 1, old
    return text.replace(old, new)


def page_step1(page):
    """The option straight after the first line holding the anchor, which
    gives up its line end to the option's leading line feed."""
    return page.replace(ANCHOR1 + "\n", ANCHOR1 + CODE1, 1)


def page_step2(page):
    """The container after a copy of the line that follows the number input,
    closed by that line itself."""
    return replace_once(page, ANCHOR2 + "\n" + PAGE_CLOSE,
                        ANCHOR2 + "\n" + PAGE_CLOSE + CODE2 + PAGE_CLOSE)


def expected_page(page):
    return page_step2(page_step1(page))


def script_step3(script):
    """The call straight after the host's call."""
    return replace_once(script, ANCHOR3 + "\n", ANCHOR3 + CODE3)


def script_step4(script):
    """The new function after copies of the host function's three closing
    lines, closed by those lines themselves."""
    return replace_once(script, ANCHOR4 + "\n" + SCRIPT_CLOSE,
                        ANCHOR4 + "\n" + SCRIPT_CLOSE + CODE4 + SCRIPT_CLOSE)


def expected_script(script):
    return script_step4(script_step3(script))


def on_disk(text):
    return text.replace("\n", os.linesep).encode("ascii")


def whole_states():
    """What the page and the script may hold after a run that was stopped:
    as they were, or as one whole step left them (the last: patched)."""
    page, script = fixture_text(PAGE), fixture_text(SCRIPT)
    return {
        PAGE: [on_disk(t) for t in (page, page_step1(page), expected_page(page))],
        SCRIPT: [on_disk(t) for t in (script, script_step3(script), expected_script(script))],
    }


def fixture_text(name):
    with open(os.path.join(FRONT_END, name), encoding="ascii", newline="") as f:
        return f.read()


def module_binary():
    """The built extension module, found without importing it."""
    spec = importlib.util.find_spec(MODULE)
    assert spec is not None and spec.origin, f"{MODULE} is not built or not on sys.path"
    return spec.origin


def make_folder(folder, *, module=True, page=True, script=True):
    """A folder holding a copy of the module and/or the host's page and
    script, dated long ago as the host's own are."""
    os.makedirs(folder, exist_ok=True)
    if module:
        shutil.copy(module_binary(), folder)
    for name, wanted in ((PAGE, page), (SCRIPT, script)):
        if wanted:
            shutil.copy(os.path.join(FRONT_END, name), folder)
            date_back(os.path.join(folder, name))
    return str(folder)


def run_python(code, **kwargs):
    """Runs `code` in a fresh interpreter of this test run's environment."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120, **kwargs)


def import_from(folder, *, before="", after=""):
    """Imports the module copy in `folder` in a fresh process, with `before`
    run first and `after` run once the import succeeded."""
    code = f"import sys\n{textwrap.dedent(before)}\nsys.path.insert(0, {str(folder)!r})\n" \
           f"import {MODULE}\n{textwrap.dedent(after)}\n"
    return run_python(code)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder):
    """Every file under the folder with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, folder)] = read_bytes(path)
    return files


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

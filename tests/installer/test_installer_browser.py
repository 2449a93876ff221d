"""The patched page and script in a real headless browser (Debian's chromium)."""

import html
import json
import os
import re
import shutil
import subprocess

from browser import browser_environment, chromium
from installer_support import PAGE, SCRIPT

# Collects every script error on the page, a syntax error of scripts.js included.
CATCH_ERRORS = """
window.pageErrors = [];
window.addEventListener('error', function (event) {
    window.pageErrors.push(String(event.message));
});
"""

# Plays the user's part once the page has loaded and writes what it saw into
# the page, from where the dumped DOM carries it out.
HARNESS = """
window.addEventListener('load', function () {
    var seen = {errors: window.pageErrors};
    try {
        var strategy = document.getElementById('option_menu_strategy');
        var container = document.getElementById('quorvex_container');
        var dropdown = document.getElementById('option_menu_quorvex');
        var lumiora = document.getElementById('lumiora_container');
        var form = document.getElementById('strategy_form');
        var options = function (select) {
            return Array.prototype.map.call(select.options, function (o) {
                return [o.value, o.textContent, o.disabled, o.defaultSelected];
            });
        };
        var state = function () {
            return {
                hidden: container.classList.contains('hidden'),
                display: getComputedStyle(container).display,
                required: dropdown.getAttribute('required'),
                value: dropdown.value,
                lumiora: getComputedStyle(lumiora).display
            };
        };
        var choose = function (value) {
            strategy.value = value;
            strategy.dispatchEvent(new Event('change'));
        };
        seen.functions = [typeof toggleQuadrelleOptions, typeof toggleLumioraOptions,
                          typeof toggleQuorvexOptions];
        seen.strategies = options(strategy);
        seen.counts = [document.querySelectorAll('[id="quorvex_container"]').length,
                       document.querySelectorAll('[id="option_menu_quorvex"]').length];
        seen.layout = [container.parentElement.className, dropdown.parentElement.id,
                       dropdown.name, dropdown.form && dropdown.form.id,
                       lumiora.parentElement.className,
                       document.getElementById('start_button').form.id];
        seen.variants = options(dropdown);
        seen.states = [['start', state()]];
        choose('Quorvex');
        seen.states.push(['Quorvex', state()]);
        dropdown.value = 'Quorvex on High';
        seen.form = Object.fromEntries(new FormData(form).entries());
        choose('Lumiora');
        seen.states.push(['Lumiora', state()]);
        choose('Quorvex');
        dropdown.value = 'Quorvex on Low';
        choose('Zephyrine');
        seen.states.push(['Zephyrine', state()]);
    } catch (error) {
        seen.harness = String(error);
    }
    var out = document.createElement('pre');
    out.id = 'seen';
    out.textContent = JSON.stringify(seen);
    document.body.appendChild(out);
});
"""


def open_in_browser(folder, tmp_path):
    """Loads folder/index.html with the error catcher first in its head and the
    harness last in its body, and returns what the harness saw."""
    page_path = os.path.join(folder, PAGE)
    with open(page_path) as f:
        page = f.read()
    with open(os.path.join(folder, "catch.js"), "w") as f:
        f.write(CATCH_ERRORS)
    with open(os.path.join(folder, "harness.js"), "w") as f:
        f.write(HARNESS)
    page = page.replace("<head>\n", '<head>\n<script src="catch.js"></script>\n', 1)
    page = page.replace("</body>", '<script src="harness.js"></script>\n</body>', 1)
    with open(page_path, "w") as f:
        f.write(page)

    done = subprocess.run(
        [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--allow-file-access-from-files", f"--user-data-dir={tmp_path / 'profile'}",
         "--virtual-time-budget=5000", "--dump-dom", "file://" + os.path.abspath(page_path)],
        capture_output=True, text=True, timeout=180, env=browser_environment())
    found = re.search(r'<pre id="seen">(.*?)</pre>', done.stdout, re.S)
    assert found, f"no result from the page (exit {done.returncode}):\n{done.stderr[-2000:]}"
    return json.loads(html.unescape(found.group(1)))


def copy_of(patched_front_end, tmp_path):
    folder = tmp_path / "site"
    folder.mkdir()
    for name in (PAGE, SCRIPT):
        shutil.copy(os.path.join(patched_front_end, name), folder)
    return str(folder)


def test_the_patched_page_offers_and_toggles_the_strategy(patched_front_end, tmp_path):
    seen = open_in_browser(copy_of(patched_front_end, tmp_path), tmp_path)

    assert seen.get("harness") is None
    # The script parses and runs without error, the host's toggles included.
    assert seen["errors"] == []
    assert seen["functions"] == ["function", "function", "function"]
    assert [option[:2] for option in seen["strategies"]] == [
        ["", "Select a strategy:"], ["Quadrelle", "Quadrelle"], ["Zephyrine", "Zephyrine"],
        ["Quorvex", "Quorvex"], ["Lumiora", "Lumiora"]]
    assert seen["counts"] == [1, 1]
    # The container is a sibling of the host's containers, inside the form.
    assert seen["layout"] == ["form-group", "quorvex_container", "option_menu_quorvex",
                              "strategy_form", "form-group", "strategy_form"]
    assert seen["variants"] == [
        ["", "Select a Quorvex option:", True, True],
        ["Quorvex on Low", "Quorvex on Low", False, False],
        ["Quorvex on High", "Quorvex on High", False, False]]

    hidden = {"hidden": True, "display": "none", "required": None, "value": ""}
    shown = {"hidden": False, "display": "block", "required": "required", "value": ""}
    states = dict(seen["states"])
    assert states["start"] == dict(hidden, lumiora="none")
    assert states["Quorvex"] == dict(shown, lumiora="none")
    assert states["Lumiora"] == dict(hidden, lumiora="block")
    # Another strategy after a chosen variant: hidden, not required, reset.
    assert states["Zephyrine"] == dict(hidden, lumiora="none")
    assert seen["form"]["option_menu_strategy"] == "Quorvex"
    assert seen["form"]["option_menu_quorvex"] == "Quorvex on High"


def test_a_broken_script_is_caught(patched_front_end, tmp_path):
    # The same check on a script that lost its last closing brace must fail.
    folder = copy_of(patched_front_end, tmp_path)
    script = os.path.join(folder, SCRIPT)
    with open(script) as f:
        text = f.read()
    cut = text.rstrip().rfind("}")
    with open(script, "w") as f:
        f.write(text[:cut] + text[cut + 1:])

    seen = open_in_browser(folder, tmp_path)

    assert any("SyntaxError" in error for error in seen["errors"]), seen["errors"]
    assert seen["functions"] == ["undefined", "undefined", "undefined"]

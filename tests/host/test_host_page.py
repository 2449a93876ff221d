"""The stand-in host's page in Debian's chromium, as a player meets it.

One server (devhost/host.py, in a process of its own) serves the page to a
real headless browser driven by Playwright. The page is what the installer
made of the host's page; the sessions it starts play on the virtual table,
and what the page shows is held against what the stand-in host wrote: the
balance curve, the session record, the e-mail, the settings file.

Nothing here waits on a timer: each step waits for what the page shows
next (a settled spin, the end of a session), with a generous outer limit.
"""

import csv
import functools
import http.server
import json
import os
import re
import subprocess
import sys
import threading

import pytest

from host_support import (FRONT_END, PATIENCE, ROOT, chromium_browser, host_server,
                          screenshot, until)

quorvex_odds = pytest.importorskip("quorvex_odds")


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with host_server(tmp_path_factory.mktemp("host") / "out") as server:
        yield server


@pytest.fixture(scope="module")
def browser():
    with chromium_browser() as browser:
        yield browser


class Page:
    """One tab on the server's page, with every script error it raised."""

    def __init__(self, browser, server):
        self.server = server
        self.context = browser.new_context(viewport={"width": 1280, "height": 900})
        self.tab = self.context.new_page()
        self.tab.set_default_timeout(PATIENCE * 1000)
        self.errors = []
        self.tab.on("pageerror", lambda error: self.errors.append(str(error)))
        self.requests = []
        self.tab.on("request", lambda request: self.requests.append(request.url))
        self.tab.goto(server.entry)

    def choose(self, variant):
        self.tab.select_option("#option_menu_strategy", "Quorvex")
        self.tab.select_option("#option_menu_quorvex", variant)

    def fill(self, **fields):
        for name, value in fields.items():
            self.tab.fill(f"#{name}", value)

    def start(self, speed):
        self.tab.select_option("#speed", speed)
        self.tab.click("#start_button")

    def text(self, selector):
        return self.tab.inner_text(selector)

    def wait_for_status(self, pattern):
        self.tab.wait_for_function("re => new RegExp(re).test(document.getElementById("
                                   "'session_status').textContent)", arg=pattern)
        return self.text("#session_status")

    def settled(self):
        found = re.search(r"(\d+) spins? settled", self.text("#session_status"))
        return int(found.group(1)) if found else 0

    def close(self):
        self.context.close()


@pytest.fixture
def open_page(browser, server):
    """open_page() -> a new tab on the page; every tab is closed at the end,
    after a check that its scripts raised no error, and no session is left playing."""
    pages = []

    def make():
        pages.append(Page(browser, server))
        return pages[-1]

    try:
        yield make
        for page in pages:
            assert page.errors == [], page.errors
    finally:
        for page in pages:
            page.close()
        server.stop_session()


def options_of(page, selector):
    return page.tab.eval_on_selector_all(f"{selector} option",
                                         "os => os.map(o => [o.value, o.textContent])")


def test_the_selector_offers_what_the_installer_put_there(open_page):
    page = open_page()
    assert options_of(page, "#option_menu_strategy") == [
        ["", "Select a strategy:"], ["Quadrelle", "Quadrelle"], ["Zephyrine", "Zephyrine"],
        ["Quorvex", "Quorvex"], ["Lumiora", "Lumiora"]]
    assert options_of(page, "#option_menu_quorvex") == [
        ["", "Select a Quorvex option:"], ["Quorvex on Low", "Quorvex on Low"],
        ["Quorvex on High", "Quorvex on High"]]
    # The project's own copy of the page knows nothing of the strategy.
    with open(os.path.join(FRONT_END, "index.html")) as f:
        assert "Quorvex" not in f.read()
    assert not page.tab.is_visible("#option_menu_quorvex")
    page.tab.select_option("#option_menu_strategy", "Quorvex")
    assert page.tab.is_visible("#option_menu_quorvex")
    assert page.tab.get_attribute("#option_menu_quorvex", "required") == "required"


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def chart_of(page):
    """What the chart library holds for the two traces: (spins, balances, bet spins, bets)."""
    return page.tab.evaluate("""() => {
        var d = document.getElementById('balance_chart').data;
        return [d[0].x, d[0].y, d[1].x, d[1].y];
    }""")


def linked_file(page, link):
    name = page.tab.get_attribute(f"#{link}", "href").removeprefix("files/")
    return name, os.path.join(page.server.output, name)


def demo_curve(tmp_folder, seed, variant):
    """The balance curve ./run demo plays for the seed and variant, the page's other amounts."""
    done = subprocess.run([sys.executable, os.path.join(ROOT, "devhost", "demo.py"), "--seed",
                           str(seed), "--variant", variant, "--output", tmp_folder],
                          capture_output=True, text=True, timeout=PATIENCE)
    assert done.returncode == 0, done.stderr
    return read_csv(os.path.join(tmp_folder, "balance_curve_001.csv"))


def test_a_seeded_session_plays_through_the_settings_hand_off(open_page, server, tmp_path):
    page = open_page()
    page.choose("Quorvex on Low")
    page.fill(seed="12")
    page.start("full")
    page.tab.wait_for_selector("#session_end:not(.hidden)")
    screenshot(page.tab, "end-of-session")

    # The curve drawn equals the curve the stand-in host stored, point for point.
    spins, balances, bet_spins, bets = chart_of(page)
    _, curve_file = linked_file(page, "curve_link")
    rows = read_csv(curve_file)
    assert rows[0] == ["spin", "balance"]
    assert [[str(x), f"{y:.2f}"] for x, y in zip(spins, balances)] == rows[1:]
    assert page.tab.locator("#balance_chart .scatterlayer .point").count() == len(rows) - 1
    # ... and it is the session the demo plays with the same seed and variant.
    assert rows == demo_curve(str(tmp_path / "demo"), 12, "low")

    # The bars: the opening bet on spin 1, then doubled after a fall, the opening bet after a rise.
    opening = 20 * 0.5
    assert bet_spins == list(range(1, len(rows) - 1))
    assert bets[0] == opening
    falls = [balances[n] < balances[n - 1] for n in range(1, len(bets))]
    assert True in falls and False in falls  # the seed's session has both
    for n, fell in enumerate(falls, start=1):
        assert bets[n] == (round(2 * bets[n - 1], 2) if fell else opening), n

    # The record and the e-mail shown are the ones the stand-in host stored.
    shown_record = page.tab.eval_on_selector_all("#record tbody td", "tds => tds.map(t => t.textContent)")
    shown_fields = page.tab.eval_on_selector_all("#record thead th", "ths => ths.map(t => t.textContent)")
    _, sessions = linked_file(page, "sessions_link")
    stored = read_csv(sessions)
    # the host's nine values; the table's own columns follow them in the file
    assert len(shown_fields) == 9
    assert [shown_fields, shown_record] == [stored[0][:9], stored[-1][:9]]
    _, email_file = linked_file(page, "email_link")
    with open(email_file) as f:
        assert page.tab.text_content("#email_text") == f.read()
    outcome = shown_record[7]
    assert page.text("#outcome") == outcome
    assert page.text("#session_status").startswith(f"{outcome} after {len(rows) - 2} spins: ")

    # The variant came through the settings file, which the session read and emptied.
    assert os.path.getsize(server.settings_file) == 0
    handed_over = json.loads(page.text("#settings_text"))
    assert handed_over["option_menu_quorvex"] == "Quorvex on Low" and handed_over["seed"] == "12"
    assert 'played as "low" on the table' in page.text("#outcome_meaning")
    assert "they agree" in page.text("#bookkeeping")

    # The PNG of devhost's Live_Graph is shown, and the links serve the files.
    graph, graph_file = linked_file(page, "graph_link")
    assert os.path.isfile(graph_file)
    assert page.tab.evaluate("() => document.getElementById('graph_png').naturalWidth") > 0
    fetched = page.tab.evaluate("url => fetch(url).then(r => r.text())", "files/sessions.csv")
    with open(sessions, newline="") as f:
        assert fetched == f.read()

    # Everything the page loaded, the chart library included, came from the server.
    assert server.address + "vendor/plotly.min.js" in page.requests
    assert [url for url in page.requests if not url.startswith((server.address, "data:"))] == []


BAD_VALUES = [
    ("goal", "0", "--goal 0: the goal must be above 0, or the session would end at once"),
    ("max_loss", "250", "--max-loss 250: the loss limit cannot be more than the starting "
                        "balance 200"),
    ("initial_balance", "two hundred", "--balance two hundred: not a number"),
]


@pytest.mark.parametrize("field, value, message", BAD_VALUES, ids=[c[0] for c in BAD_VALUES])
def test_a_bad_value_is_refused_in_the_page(open_page, server, field, value, message):
    page = open_page()
    before = sorted(os.listdir(server.output)), server.state()
    page.choose("Quorvex on High")
    page.fill(**{field: value})
    page.start("full")
    page.tab.wait_for_function("() => document.getElementById('form_message').textContent")
    assert page.text("#form_message").startswith("Not started: " + message)
    assert page.tab.get_attribute(f"#{field}", "aria-invalid") == "true"
    # the chances beside the form are refused with the same words
    page.tab.wait_for_function("() => document.getElementById('odds_message').textContent")
    assert page.text("#odds_message").startswith("No odds: " + message)
    assert (sorted(os.listdir(server.output)), server.state()) == before


def test_one_session_at_a_time_and_stop_ends_it(open_page, server):
    player = open_page()
    rows_before = len(read_csv(os.path.join(server.output, "sessions.csv"))) \
        if os.path.exists(os.path.join(server.output, "sessions.csv")) else 0
    player.choose("Quorvex on High")
    player.start("paused")
    # Paused, the session waits on the light table, before its first bet.
    player.wait_for_status("^The table is light")
    for spin in (1, 2, 3):
        player.tab.wait_for_selector("#step_button:enabled")
        player.tab.click("#step_button")
        player.wait_for_status(rf"^Paused: .*, {spin} spins? settled")
    assert player.tab.locator("#spins tbody tr").count() == 3
    screenshot(player.tab, "mid-session")

    # Another tab shows the session playing and offers no second start; a
    # submit all the same (one sent before the tab heard of the session) is
    # refused by the host, and the tab says so.
    other = open_page()
    other.wait_for_status(r"^Paused: .*, 3 spins settled")
    assert player.tab.is_disabled("#start_button") and other.tab.is_disabled("#start_button")
    other.choose("Quorvex on Low")
    other.tab.evaluate("() => document.getElementById('strategy_form').requestSubmit()")
    other.tab.wait_for_function("() => document.getElementById('form_message').textContent")
    assert other.text("#form_message") == ("Refused: a session is already playing: stop it, or "
                                           "wait for its end")
    assert other.settled() == 3

    player.tab.click("#stop_button")
    for page in (player, other):
        said = page.wait_for_status("^Stopped by the player")
        assert said.startswith("Stopped by the player after 3 settled spins: its next host "
                               "operation, ")
        assert said.endswith("ended the session, as closing the host's window would; nothing "
                             "was stored and no e-mail was sent.")
    assert server.state()["playing"] is False
    rows_after = len(read_csv(os.path.join(server.output, "sessions.csv"))) \
        if os.path.exists(os.path.join(server.output, "sessions.csv")) else 0
    assert rows_after == rows_before

    # The server stays up: the other tab plays a whole session now.
    other.tab.wait_for_selector("#start_button:enabled")
    other.start("full")
    other.tab.wait_for_selector("#session_end:not(.hidden)")
    assert other.text("#outcome") in quorvex_odds.OUTCOMES


def percent(chance):
    return f"{100 * chance:.2f}%"


def shown_chances(page):
    return {outcome: page.text(f'[data-outcome="{outcome}"] td') for outcome in quorvex_odds.OUTCOMES}


def test_the_chances_and_the_optimal_base_unit_beside_the_form(open_page):
    page = open_page()
    for base_unit in (0.5, 2):
        page.tab.select_option("#base_unit", str(base_unit))
        exact = quorvex_odds.odds(base_unit, 200, 25, 160, 100).chances()
        expected = {outcome: percent(chance) for outcome, chance in exact.items()}
        until(lambda: shown_chances(page) == expected, f"the chances of base unit {base_unit}")

    page.tab.click("#optimal_button")
    page.tab.wait_for_selector("#use_optimal:visible")
    said = page.text("#optimal_text")
    found = re.match(r"(\d+\.\d\d) EUR: (\d+(?:\.\d+)?)% of 10000 simulated plays", said)
    assert found, said
    unit = float(found.group(1))
    assert unit in (0.1, 0.2, 0.5, 1, 2, 5)
    exact = quorvex_odds.odds(unit, 200, 25, 160).won
    low, high = quorvex_odds.estimate_band(exact, 10000)
    assert f"Exact chance {percent(exact)}; 95% of such estimates fall within {percent(low)} " \
           f"to {percent(high)}" in said
    inside = low <= float(found.group(2)) / 100 <= high
    assert said.endswith(", and this one does." if inside else ": this one does not.")
    page.tab.click("#use_optimal")
    assert float(page.tab.input_value("#base_unit")) == unit


FOREIGN_PAGE = """<!DOCTYPE html>
<script>
window.done = Promise.all([
    fetch('{server}api/session?speed=full', {{method: 'POST', mode: 'no-cors',
        body: new URLSearchParams({form})}}).then(r => 'sent', e => 'failed: ' + e),
    fetch('{server}api/state').then(r => r.text(), e => 'not read'),
]);
</script>
"""


def test_a_page_on_another_site_cannot_start_a_session_or_read_one(open_page, server, tmp_path):
    from host_support import FORM

    (tmp_path / "index.html").write_text(FOREIGN_PAGE.format(server=server.address,
                                                             form=json.dumps(FORM)))
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path))
    elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    serving = threading.Thread(target=elsewhere.serve_forever, daemon=True)
    serving.start()
    try:
        before = server.state()
        page = open_page()
        page.tab.goto(f"http://127.0.0.1:{elsewhere.server_address[1]}/index.html")
        sent, read = page.tab.evaluate("() => window.done")
    finally:
        elsewhere.shutdown()
        serving.join(PATIENCE)
    assert sent == "sent"      # the browser sent the request ...
    assert read == "not read"  # ... but may not read the server's answers
    assert server.state() == before  # and nothing started

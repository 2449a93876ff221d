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
import email
import email.policy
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


PHONE = {"width": 390, "height": 844}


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

    def __init__(self, browser, server, viewport=None):
        self.server = server
        self.context = browser.new_context(viewport=viewport or {"width": 1280, "height": 900})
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
    screenshot(page.tab, "end-of-session-desktop")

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
    # The e-mail is shown as the player reads it, decoded; the raw file is behind its link.
    _, email_file = linked_file(page, "email_link")
    assert linked_file(page, "email_raw_link")[1] == email_file
    with open(email_file, "rb") as f:
        stored_email = email.message_from_binary_file(f, policy=email.policy.default)
    shown_email = page.tab.text_content("#email_text")
    assert shown_email.endswith("\n\n" + stored_email.get_content())
    assert f"Subject: {stored_email['Subject']}\n" in shown_email
    assert "Content-Transfer-Encoding" not in shown_email and "=\n" not in shown_email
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

    # On a phone the ended session reads in one column, as wide as the screen.
    phone = Page(page.tab.context.browser, server, viewport=PHONE)
    try:
        phone.tab.wait_for_selector("#session_end:not(.hidden)")
        assert phone.tab.evaluate("() => document.documentElement.scrollWidth") <= PHONE["width"]
        phone.tab.wait_for_function("() => document.getElementById('graph_png').naturalWidth > 0")
        until(lambda: phone.text("#odds_gain") and phone.tab.evaluate(
            "() => !!document.getElementById('choice_map').data"), "the odds and the map on the phone")
        screenshot(phone.tab, "end-of-session-phone")
        assert phone.errors == []
    finally:
        phone.close()

    # Everything the page loaded, the chart library included, came from the server.
    assert server.address + "vendor/plotly.min.js" in page.requests
    assert [url for url in page.requests if not url.startswith((server.address, "data:"))] == []


BAD_VALUES = [
    ("goal", "0", "Goal: the goal must be above 0, or the session would end at once"),
    ("max_loss", "250", "Loss limit: the loss limit cannot be more than the starting "
                        "balance 200"),
    ("initial_balance", "two hundred", "Starting balance: not a number"),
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
    # the field itself is marked, its message right under it
    assert page.text(f"#{field}_error").startswith(message)
    assert page.tab.get_attribute(f"#{field}", "aria-describedby") == f"{field}_error"
    assert page.tab.evaluate(f"() => document.getElementById('{field}').closest('.form-group')"
                             ".classList.contains('invalid')")
    assert page.tab.locator(".field-error").count() == 1
    # the chances beside the form are refused with the same words
    page.tab.wait_for_function("() => document.getElementById('odds_message').textContent")
    assert page.text("#odds_message").startswith("No odds: " + message)
    # nothing of the settings before stays beside the refusal
    assert "playing states" not in page.text("#odds_for")
    assert page.tab.eval_on_selector_all("#odds_table td", "tds => tds.map(t => t.textContent)") == [""] * 6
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

    # The host stored nothing; the page lets the player save what it drew.
    assert player.text("#saved_note").startswith("The host stored nothing of this session")
    spins, balances, _, _ = chart_of(player)
    shown_rows = player.tab.eval_on_selector_all(
        "#spins tbody tr", "trs => trs.map(tr => Array.from(tr.cells, c => c.textContent).join(','))")
    for button, expected in (("#save_curve", ["spin,balance"] + [f"{x},{y:.2f}" for x, y in
                                                                 zip(spins, balances)]),
                             ("#save_spins", ["spin,number,bet,paid,balance"] + shown_rows[::-1])):
        with player.tab.expect_download() as saving:
            player.tab.click(button)
        with open(saving.value.path(), newline="") as f:
            assert f.read().splitlines() == expected, button
    # the graph it left says it was stopped, and its number is not lent to the next session
    stopped_graph = player.tab.get_attribute("#stopped_graph_link", "href").removeprefix("files/")
    assert os.path.isfile(os.path.join(server.output, stopped_graph))

    # The server stays up: the other tab plays a whole session now.
    other.tab.wait_for_selector("#start_button:enabled")
    other.start("full")
    other.tab.wait_for_selector("#session_end:not(.hidden)")
    assert other.text("#outcome") in quorvex_odds.OUTCOMES
    numbers = {re.search(r"_(\d{3})\.", linked_file(other, link)[0]).group(1)
               for link in ("graph_link", "curve_link", "email_link")}
    assert len(numbers) == 1 and numbers != {stopped_graph[-7:-4]}, (numbers, stopped_graph)
    # the record holds the loss limit, as the demo's does
    stored = read_csv(linked_file(other, "sessions_link")[1])
    assert dict(zip(stored[0], stored[-1]))["max_loss"] == "160.00"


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

    # With a table limit of 1 the estimate (which knows no table limit) and the exact best differ.
    page.fill(table_limit="1")
    until(lambda: "table limit of 1.00 EUR" in page.text("#odds_for"), "the odds of table limit 1")
    page.tab.click("#optimal_button")
    page.tab.wait_for_selector("#use_optimal:visible")
    said = page.text("#optimal_text")
    found = re.match(r"The plug-in's estimate: (\d+\.\d\d) EUR, (\d+\.\d\d)% of 10000 simulated "
                     r"plays reach the goal \(seed 7;", said)
    assert found, said
    estimate = float(found.group(1))
    exact = quorvex_odds.odds(estimate, 200, 25, 160).won
    low, high = quorvex_odds.estimate_band(exact, 10000)
    assert f"Exact chance {percent(exact)}; 95% of such estimates fall within {percent(low)} " \
           f"to {percent(high)}" in said
    inside = low <= float(found.group(2)) / 100 <= high
    assert said.endswith(", and this one does." if inside else ": this one does not.")

    ranked = quorvex_odds.rank([0.1, 0.2, 0.5, 1, 2, 5], 200, 25, 160, 1)
    best, runner_up = ranked[0], ranked[1]
    lines = page.tab.eval_on_selector_all("#advice_lines li", "lis => lis.map(l => l.textContent)")
    assert lines[0] == (f"exact best base unit for this table limit: {best.base_unit:.2f} EUR "
                        f"({percent(best.chance)} reach the goal, expected gain "
                        f"{best.expected_gain:+.2f} EUR)")
    assert lines[1].startswith(f"runner-up: {runner_up.base_unit:.2f} EUR ({percent(runner_up.chance)}")
    assert best.base_unit == 0.5 and estimate != 0.5  # the case the advice is for
    picked = next(c for c in ranked if c.base_unit == estimate)
    assert lines[2].startswith(f"the plug-in's estimate picks {estimate:.2f} EUR: exactly "
                               f"{percent(picked.chance)}")

    # "Use it" applies the exact best unless the player picks the estimate's, and says which.
    page.tab.click("#use_optimal")
    best_odds = quorvex_odds.odds(0.5, 200, 25, 160, 1)
    until(lambda: f"chain of {best_odds.states} playing states" in page.text("#odds_for") and
          "base unit 0.50 EUR" in page.text("#map_for"), "the chances and the map of the one applied")
    screenshot(page.tab, "exact-advice", element="#odds_card")
    assert float(page.tab.input_value("#base_unit")) == 0.5
    assert page.text("#optimal_applied") == ("Applied the exact best base unit for this table "
                                             "limit, 0.50 EUR.")
    page.tab.check("#pick_estimate")
    page.tab.click("#use_optimal")
    assert float(page.tab.input_value("#base_unit")) == estimate
    assert page.text("#optimal_applied") == f"Applied the plug-in's estimate, {estimate:.2f} EUR."

    # A changed form makes the answer stale: it goes, and cannot be applied.
    page.fill(goal="30")
    assert not page.tab.is_visible("#optimal_result")
    assert not page.tab.is_visible("#use_optimal")


def test_the_map_of_the_choices_under_the_odds(open_page):
    page = open_page()
    page.fill(table_limit="1")
    until(lambda: "table limit of 1.00 EUR:" in page.text("#map_for"), "the map of table limit 1")
    heat = page.tab.evaluate("""() => {
        var d = document.getElementById('choice_map').data;
        return {x: d[0].x, y: d[0].y, chance: d[0].z, loss: d[1].z, ring: [d[2].x[0], d[2].y[0]]};
    }""")
    assert len(heat["x"]) >= 20 and len(heat["y"]) >= 20
    assert heat["ring"] == [160, 25]
    screenshot(page.tab, "map-of-the-choices", element="#odds_card")
    # every cell is the exact answer for its goal and loss limit
    for i in (0, len(heat["y"]) // 2, len(heat["y"]) - 1):
        for j in (0, len(heat["x"]) // 3, len(heat["x"]) - 1):
            o = quorvex_odds.odds(0.5, 200, heat["y"][i], heat["x"][j], 1)
            assert heat["chance"][i][j] == pytest.approx(100 * o.won, abs=1e-9)
            assert heat["loss"][i][j] == pytest.approx(-o.expected_gain, abs=1e-9)
    # a refused form gives no map, in the odds command's words
    page.fill(goal="0")
    page.tab.wait_for_function("() => document.getElementById('map_message').textContent")
    assert page.text("#map_message").startswith("No map: Goal: the goal must be above 0")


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


def chart_traces(page):
    return page.tab.evaluate("""() => {
        var c = document.getElementById('balance_chart');
        return {names: c.data.map(t => t.name), range: c.layout.yaxis.range,
                balances: c.data[0].y,
                edge: c.layout.annotations.map(a => a.text).join('<br>').split('<br>'),
                drawn: Array.from(c.querySelectorAll('.legendtext, .annotation-text'), e => e.textContent)};
    }""")



def test_a_paused_session_as_a_player_meets_it_on_a_desktop_and_a_phone(browser, tmp_path):
    with host_server(tmp_path / "out") as fresh:
        player = Page(browser, fresh)
        tabs = [player]
        try:
            assert player.text("#session_status").startswith("No session yet")
            player.choose("Quorvex on High")
            assert player.text("#session_status") == "No session yet: Start plays Quorvex on High."
            player.fill(initial_balance="1000", goal="50", max_loss="500", table_limit="1", seed="3")
            player.start("paused")
            player.wait_for_status("^The table is light")
            player.tab.wait_for_selector("#step_button:enabled")
            player.tab.click("#step_button")
            player.wait_for_status(r"^Paused: .*, 1 spin settled")

            # The chart fits the session: the goal and loss-limit lines lie far outside its
            # range and are named at the edge; the spin the graph module has not been
            # given yet is marked; the table limit's largest bet is a line on the bet axis.
            until(lambda: any(name.startswith("spin 1 settled") for name in chart_traces(player)["names"]),
                  "the pending spin's mark")
            chart = chart_traces(player)
            assert chart["edge"] == ["goal line 1050.00 above the view",
                                     "loss-limit line 500.00 below the view"]
            assert "table limit: largest bet 20.00 (1.00 on number 0)" in chart["names"]
            # what the player sees named: the lines in the legend, those out of view at the edge
            for name in ["starting balance 1000.00", "table limit: largest bet 20.00 (1.00 on "
                         "number 0)", "spin 1 settled: its point comes with the next bet",
                         *chart["edge"]]:
                assert any(name in text for text in chart["drawn"]), (name, chart["drawn"])
            low, high = chart["range"]
            assert 950 < low <= min(chart["balances"]) and max(chart["balances"]) <= high < 1050
            until(lambda: "base unit 0.50 EUR and a table limit of 1.00 EUR" in player.text("#map_for"),
                  "the session's map")
            screenshot(player.tab, "mid-session-desktop")

            # A page opened (or reloaded) mid-session shows the form of the session playing.
            for viewport in (None, PHONE):
                tab = Page(browser, fresh, viewport=viewport)
                tabs.append(tab)
                tab.wait_for_status(r"^Paused: .*, 1 spin settled")
                assert {name: tab.tab.input_value(f"#{name}") for name in
                        ("initial_balance", "goal", "max_loss", "table_limit", "seed")} == \
                    {"initial_balance": "1000", "goal": "50", "max_loss": "500", "table_limit": "1",
                     "seed": "3"}
                until(lambda: "table limit of 1.00 EUR" in tab.text("#odds_for"), "the session's odds")
            phone = tabs[-1].tab
            # At a phone's width the page lays out at that width, in one column, text readable.
            assert phone.evaluate("() => document.documentElement.scrollWidth") <= PHONE["width"]
            assert phone.evaluate("() => parseFloat(getComputedStyle(document.body).fontSize)") >= 14
            boxes = [phone.locator(card).bounding_box() for card in ("#form_card", "#odds_card")]
            assert boxes[1]["y"] >= boxes[0]["y"] + boxes[0]["height"]  # stacked, not side by side
            until(lambda: "base unit 0.50 EUR and a table limit of 1.00 EUR" in
                  tabs[-1].text("#map_for"), "the map on the phone")
            screenshot(phone, "mid-session-phone")
        finally:
            fresh.stop_session()
            for tab in tabs:
                assert tab.errors == [], tab.errors
                tab.close()

"""The stand-in host's server as a program and as a neighbour on the machine:
its own address only, its options, its refusals, its Ctrl+C.

Each server runs as `./run host` runs it, in a process of its own; requests
are plain HTTP, with the headers a foreign page (or a rebound DNS name)
would send.
"""

import csv
import http.client
import os
import re
import socket
import subprocess
import sys

import pytest

from host_support import FORM, HOST_COMMAND, ROOT, host_server, until


def tree(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, dirs, files in os.walk(folder) for name in dirs + files)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with host_server(tmp_path_factory.mktemp("host") / "out") as server:
        yield server


# (case, method, path, headers, body): each must be refused with 403.
FOREIGN = [
    ("foreign Host on the page", "GET", "/", {"Host": "evil.example"}, None),
    ("foreign Host with the server's port", "GET", "/scripts.js",
     {"Host": "evil.example:{port}"}, None),
    ("foreign Host on the events", "GET", "/api/events", {"Host": "rebound.example:{port}"}, None),
    ("foreign Origin starting a session", "POST", "/api/session",
     {"Origin": "http://evil.example"}, FORM),
    ("the server's name at another port", "POST", "/api/session",
     {"Origin": "http://127.0.0.1:1"}, FORM),
    ("opaque Origin of a sandboxed or local page", "POST", "/api/stop", {"Origin": "null"}, {}),
    ("foreign Origin reading the odds", "GET", "/api/odds?base_unit=1",
     {"Origin": "https://evil.example"}, None),
    ("another site's page reading the events", "GET", "/api/events",
     {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors"}, None),
    ("another site's image of a session's file", "GET", "/files/sessions.csv",
     {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "no-cors"}, None),
]


@pytest.mark.parametrize("method, path, headers, body", [case[1:] for case in FOREIGN],
                         ids=[case[0] for case in FOREIGN])
def test_a_foreign_host_or_origin_is_refused(server, method, path, headers, body):
    before = tree(server.output)
    headers = {name: value.format(port=server.port) for name, value in headers.items()}
    status, answer = server.request(method, path, body, headers)
    assert status == 403, answer
    assert answer["message"].startswith("refused: ")
    assert not os.path.exists(server.settings_file)
    assert tree(server.output) == before
    assert server.state()["session"] == 0


def test_a_post_without_its_origin_is_refused(server):
    status, answer = server.request("POST", "/api/session", FORM, origin=False)
    assert status == 403
    assert "must carry its Origin" in answer["message"]
    assert server.state()["session"] == 0


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}"])
def test_the_page_is_served_under_the_servers_own_names(server, host):
    status, page = server.request("GET", "/", headers={"Host": host.format(port=server.port)},
                                  origin=False)
    assert status == 200
    # a navigation from another site to the page itself only shows it
    status, _ = server.request("GET", "/", headers={"Sec-Fetch-Site": "cross-site",
                                                    "Sec-Fetch-Mode": "navigate"}, origin=False)
    assert status == 200
    assert page.count('<option value="Quorvex">Quorvex</option>') == 1


def listening_addresses(pid):
    """The (address, port) of every listening TCP socket of the process, from /proc."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table, size in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 16)):
        with open(table) as f:
            for row in list(f)[1:]:
                fields = row.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and inode in inodes:  # LISTEN
                    address, port = local.split(":")
                    raw = bytes.fromhex(address)
                    # /proc shows each 32-bit word in the machine's order
                    words = [raw[i:i + 4][::-1] for i in range(0, size, 4)]
                    family = socket.AF_INET if size == 4 else socket.AF_INET6
                    found.append((socket.inet_ntop(family, b"".join(words)), int(port, 16)))
    return found


@pytest.mark.skipif(sys.platform == "win32" or not os.path.isdir("/proc/net"),
                    reason="reads the listening sockets from Linux's /proc")
def test_nothing_listens_beyond_loopback(server):
    assert listening_addresses(server.process.pid) == [("127.0.0.1", server.port)]


BAD_FORMS = [
    ("a base unit the table does not offer", {"base_unit": "0.25"}, "base_unit",
     "--base-unit 0.25: the table takes the base units 0.1, 0.2, 0.5, 1, 2, 5"),
    ("a goal of 0", {"goal": "0"}, "goal", "--goal 0: the goal must be above 0, or the session "
     "would end at once"),
    ("a loss limit above the balance", {"max_loss": "250"}, "max_loss",
     "--max-loss 250: the loss limit cannot be more than the starting balance 200"),
    ("a balance that is no number", {"initial_balance": "lots"}, "initial_balance",
     "--balance lots: not a number"),
    ("a balance past what a table books exactly", {"initial_balance": "1e300"}, "initial_balance",
     "--balance 1e300: above 1,000,000,000.00"),
    ("an amount that is not finite", {"table_limit": "inf"}, "table_limit",
     "--table-limit inf: not a finite amount"),
    ("a seed that is no whole number", {"seed": "7.5"}, "seed",
     "--seed 7.5: not a whole number"),
    ("another strategy", {"option_menu_strategy": "Zephyrine"}, "option_menu_strategy",
     "this stand-in host plays only Quorvex"),
    ("no variant", {"option_menu_quorvex": ""}, "option_menu_quorvex",
     "choose Quorvex on Low or Quorvex on High"),
]


def page_labels():
    """{field: its label's words} as the page shows them, without the currency."""
    with open(os.path.join(ROOT, "tests", "installer", "front_end", "index.html")) as f:
        page = f.read()
    return {field: re.sub(r" \(EUR\)$", "", label).removesuffix(" on one number")
            for field, label in re.findall(r'<label for="(\w+)">([^<]+)</label>', page)
            if field not in ("option_menu_strategy", "light_table")}


PAGE_LABELS = page_labels()


@pytest.mark.parametrize("change, field, message", [case[1:] for case in BAD_FORMS],
                         ids=[case[0] for case in BAD_FORMS])
def test_a_bad_form_is_refused_and_nothing_is_started_or_written(server, change, field, message):
    before = tree(server.output)
    status, answer = server.request("POST", "/api/session?speed=full", {**FORM, **change})
    assert status == 400
    assert answer["field"] == field
    # the demo's words for the value, and the page's: the field named by its label
    demo_says = answer.get("option_message") or answer["message"]
    assert demo_says.startswith(message), demo_says
    if field in PAGE_LABELS:
        reason = demo_says.partition(": ")[2].removesuffix(" (see --help)")
        assert answer["message"] == f"{PAGE_LABELS[field]}: {reason}"
    else:
        assert answer["message"] == demo_says
    assert tree(server.output) == before and not os.path.exists(server.settings_file)
    assert server.state() == {"session": 0, "playing": False}


@pytest.mark.parametrize("options, change", [
    (["--goal", "0"], {"goal": "0"}),
    (["--max-loss", "250"], {"max_loss": "250"}),
    (["--seed", "7.5"], {"seed": "7.5"}),
    (["--balance", "1e300"], {"initial_balance": "1e300"}),
])
def test_the_form_messages_are_the_demos_own(server, tmp_path, options, change):
    # What ./run demo prints for the same value, word for word.
    done = subprocess.run([sys.executable, os.path.join(ROOT, "devhost", "demo.py"), *options,
                           "--output", str(tmp_path / "demo")], capture_output=True, text=True,
                          timeout=120)
    demo_says = done.stderr.strip().removeprefix("./run demo: error: ")
    demo_says = re.sub(r" \(see \./run demo --help\)$", "", demo_says)
    status, answer = server.request("POST", "/api/session", {**FORM, **change})
    assert (done.returncode, status) == (2, 400)
    assert answer["option_message"] == demo_says


@pytest.mark.parametrize("speed", ["fast", "2", ""])
def test_a_speed_the_page_does_not_offer_is_refused(server, speed):
    status, answer = server.request("POST", f"/api/session?speed={speed}", FORM)
    assert status == 400 and answer["field"] == "speed"
    status, answer = server.request("POST", "/api/speed", {"speed": speed})
    assert status == 400
    assert server.state()["session"] == 0


@pytest.mark.parametrize("name", ["index.html", "..%2Fappdata%2FBrisquel_Roulette%2Fform_data.txt",
                                  "sessions.csv.bak", "live_graph_1.png", "report_001.eml"])
def test_only_what_a_session_wrote_is_served_from_the_output_folder(server, name):
    open(os.path.join(server.output, "sessions.csv.bak"), "w").close()
    status, _ = server.request("GET", f"/files/{name}")
    assert status == 404


@pytest.mark.parametrize("path", ["/Add_strategy_Quorvex.so", "/.gitattributes", "/../run",
                                  "/api/nothing"])
def test_only_the_pages_own_files_are_served(server, path):
    status, _ = server.request("GET", path)
    assert status == 404


def test_the_controls_say_when_no_session_plays(server):
    for path in ("/api/stop", "/api/step"):
        status, answer = server.request("POST", path)
        assert status == 409, answer


@pytest.mark.parametrize("playing", [False, True], ids=["idle", "a paused session playing"])
def test_ctrl_c_ends_the_server_with_one_line(tmp_path, playing):
    with host_server(tmp_path / "out") as server:
        status, _ = server.request("GET", "/")
        assert status == 200
        if playing:
            status, _ = server.request("POST", "/api/session?speed=paused", FORM)
            assert status == 202 and server.state()["playing"]
        code, stdout, stderr = server.interrupt()
    assert code == 130
    assert stderr == "./run host: stopped (Ctrl+C)\n"
    assert "Traceback" not in stdout
    folder = stdout.split("patched by Add_strategy_Quorvex in ")[1].split()[0]
    if sys.platform == "win32":  # a loaded module cannot be removed: the installer's stays
        assert [name.split(".")[0] for name in os.listdir(folder)] == ["Add_strategy_Quorvex"]
    else:
        assert not os.path.exists(folder)


def host_command(*options):
    return subprocess.run([sys.executable, HOST_COMMAND, *options], capture_output=True, text=True,
                          timeout=120, cwd=ROOT)


def test_a_taken_port_is_refused_in_one_line(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = host_command("--port", str(port), "--output", str(tmp_path / "out"))
    assert done.returncode == 2
    assert done.stderr.startswith(f"./run host: error: --port {port}: cannot listen on "
                                  f"127.0.0.1:{port} (")
    assert done.stderr.count("\n") == 1 and "Traceback" not in done.stderr


@pytest.mark.parametrize("options, message", [
    (["--port", "70000"], "--port 70000: a port is 0 to 65535"),
    (["--port", "http"], "--port http: not a whole number"),
    (["--output", "{blocked}/sub"], "--output {blocked}/sub: the folder cannot be written ("),
])
def test_bad_options_are_refused_in_one_line(tmp_path, options, message):
    blocked = tmp_path / "a-file"
    blocked.write_text("not a folder\n")
    options = [option.format(blocked=blocked) for option in options]
    done = host_command(*options)
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.startswith("./run host: error: " + message.format(blocked=blocked))
    assert done.stderr.count("\n") == 1
    assert sorted(os.listdir(tmp_path)) == ["a-file"]


def test_help_describes_every_option_with_its_default():
    done = host_command("--help")
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.startswith("usage: ./run host ")
    entries = re.split(r"^  (?=--)", done.stdout.split("\noptions:\n")[1], flags=re.MULTILINE)[1:]
    assert [entry.split()[0] for entry in entries] == ["--port", "--output", "--max-connections"]
    for entry in entries:
        assert re.search(r"\(default [^)]+\)", " ".join(entry.split())), entry


def read_events(server, count, last_event_id=None):
    """The first `count` (id, kind) of the event stream."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
    headers = server.own_headers()
    if last_event_id is not None:
        headers["Last-Event-ID"] = last_event_id
    try:
        connection.request("GET", "/api/events", headers=headers)
        response = connection.getresponse()
        assert response.status == 200
        assert response.getheader("Content-Type") == "text/event-stream"
        seen, fields = [], {}
        while len(seen) < count:
            line = response.readline().decode().rstrip("\n")
            if line:
                name, _, value = line.partition(": ")
                fields[name] = value
            elif "event" in fields:
                seen.append((fields["id"], fields["event"]))
                fields = {}
        return seen
    finally:
        connection.close()


def test_a_page_that_reconnects_gets_what_it_missed(tmp_path):
    with host_server(tmp_path / "out") as server:
        status, _ = server.request("POST", "/api/session?speed=full", FORM)
        assert status == 202
        until(lambda: not server.state()["playing"], "the session's end")
        events = read_events(server, 6)
        assert events[0][1] == "session" and events[0][0].endswith(":1:0")
        # from the third event on, as EventSource asks after a lost connection
        assert read_events(server, 3, last_event_id=events[2][0]) == events[3:6]
        # an id of another run of the server (or none) gets the whole session again
        run, rest = events[2][0].split(":", 1)
        assert read_events(server, 3, last_event_id=f"{run}0:{rest}") == events[:3]


def test_a_session_posted_to_the_server_keeps_what_the_demo_keeps(tmp_path):
    # The page's sessions and the demo's share one set-up of the virtual host: the record
    # carries the loss limit, and a stopped session's graph lends its number to nobody.
    with host_server(tmp_path / "out") as server:
        form = {**FORM, "max_loss": "150", "light_table": ""}
        status, answer = server.request("POST", "/api/session?speed=paused", form)
        assert status == 202, answer
        until(lambda: os.path.exists(os.path.join(server.output, "live_graph_001.png")),
              "the stopped session's graph")
        server.stop_session()
        status, answer = server.request("POST", "/api/session?speed=full", form)
        assert status == 202, answer
        until(lambda: not server.state()["playing"], "the session's end")
        written = sorted(name for name in os.listdir(server.output) if name != "appdata")
        assert written == ["balance_curve_002.csv", "live_graph_001.png", "live_graph_002.png",
                           "report_002.eml", "sessions.csv"]
        with open(os.path.join(server.output, "sessions.csv"), newline="") as f:
            header, row = list(csv.reader(f))
        assert dict(zip(header, row))["max_loss"] == "150.00"
        assert dict(zip(header, row))["table_limit"] == "100.00"


def test_the_map_refuses_what_would_hold_the_page_up(server):
    # a map of large chains is left to the odds command, in one message, and fast
    status, answer = server.request("GET", "/api/map?base_unit=0.1&initial_balance=100000&goal=2500"
                                    "&max_loss=50000&table_limit=100&seed=1")
    assert status == 422
    assert answer["message"].startswith("the map's largest cell (goal 5000.00, loss limit "
                                        "100000.00) is past what the page maps: the chain has "
                                        "more than 20000 playing states")
    assert answer["message"].endswith("./run odds --map draws it, with a progress line")
    status, answer = server.request("GET", "/api/map?base_unit=0.5&initial_balance=200&goal=25"
                                    "&max_loss=160&table_limit=100&seed=1")
    assert status == 200 and len(answer["goals"]) >= 20 and len(answer["max_losses"]) >= 20

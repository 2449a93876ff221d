"""The page's server against other programs of the machine and against its
own player's mistakes: the token, a flood of idle connections, files that
are not what their names say, a settings file that can never be read, and
Ctrl+C during its long requests."""

import http.client
import os
import socket
import sys
import threading
import urllib.parse

import pytest

from host_support import FORM, PATIENCE, ROOT, host_server, until

LINUX = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="Linux's /proc and /dev")


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    with host_server(tmp_path_factory.mktemp("host") / "out") as server:
        yield server


def raw_request(server, path, headers):
    """(status, Set-Cookie) of a GET with exactly the page's Host and `headers`."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=PATIENCE)
    try:
        connection.request("GET", path, headers={"Host": f"127.0.0.1:{server.port}", **headers})
        response = connection.getresponse()
        response.read()
        return response.status, response.getheader("Set-Cookie")
    finally:
        connection.close()


@pytest.mark.parametrize("path", ["/", "/api/state", "/files/sessions.csv", "/vendor/plotly.min.js"])
@pytest.mark.parametrize("shown", [
    {},
    {"Authorization": "token wrong"},
    {"Authorization": "Bearer {token}"},
    {"Cookie": "quorvex_token=wrong"},
    "?token=wrong",
    "?token=",
], ids=["none", "wrong header", "other scheme", "wrong cookie", "wrong query", "empty query"])
def test_a_request_without_the_token_is_refused(server, path, shown):
    if isinstance(shown, str):
        status, _ = raw_request(server, path + shown, {})
    else:
        status, _ = raw_request(server, path, {k: v.format(token=server.token)
                                                for k, v in shown.items()})
    assert status == 403


def test_a_post_without_the_token_changes_nothing(server):
    status, _ = server.request("POST", "/api/session", FORM, token=False)
    assert status == 403
    assert server.state()["session"] == 0 and not os.path.exists(server.settings_file)


def test_the_printed_address_sets_the_cookie_that_then_suffices(server):
    status, cookie = raw_request(server, "/?token=" + urllib.parse.quote(server.token), {})
    assert status == 200
    pair = cookie.split(";")[0]
    assert pair == f"quorvex_token={server.token}"
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
    assert raw_request(server, "/api/state", {"Cookie": pair})[0] == 200


@pytest.mark.parametrize("value", ["1_000", "١٠٠", "１００", "2\u00a0000"])
@pytest.mark.parametrize("field", ["initial_balance", "seed"])
def test_form_numbers_take_ascii_digits_only(server, field, value):
    status, answer = server.request("POST", "/api/session", {**FORM, field: value})
    assert status == 400 and answer["field"] == field, answer
    status, answer = server.request("GET", "/api/odds?" + urllib.parse.urlencode(
        {**FORM, field: value}))
    assert status == 400 and answer["field"] == field, answer
    assert server.state()["session"] == 0


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX links")
def test_a_link_named_like_a_session_file_is_not_served(server, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("not the player's")
    regular = os.path.join(server.output, "report_998.eml")
    with open(regular, "w") as f:
        f.write("a report")
    links = {"report_999.eml": str(secret), "balance_curve_999.csv": regular,
             "live_graph_999.png": "/etc/passwd"}
    for name, target in links.items():
        os.symlink(target, os.path.join(server.output, name))
    try:
        assert server.request("GET", "/files/report_998.eml") == (200, "a report")
        for name in links:  # out of the folder, or within it: a link is never followed
            assert server.request("GET", f"/files/{name}")[0] == 404
    finally:
        for name in links:
            os.remove(os.path.join(server.output, name))
        os.remove(regular)


def idle_connections(port, count):
    """`count` connections that send half a request head and then nothing."""
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        held.append(s)
    return held


def closed_by_server(s):
    """Whether the server closed `s` (it reads end of stream or a reset)."""
    try:
        return s.recv(1) == b""
    except ConnectionError:
        return True


def test_idle_connections_beyond_the_cap_neither_starve_the_page_nor_the_session(tmp_path):
    with host_server(tmp_path / "out", "--max-connections", "20") as server:
        held = idle_connections(server.port, 300)
        try:
            # the page and a whole session are served through the idle crowd
            assert server.state()["session"] == 0
            status, _ = server.request("POST", "/api/session?speed=full", FORM)
            assert status == 202
            more = idle_connections(server.port, 300)
            held += more
            until(lambda: not server.state()["playing"], "the session's end")
            status, events = server.request("GET", "/api/state")
            assert status == 200 and events["session"] == 1
            assert os.path.exists(os.path.join(server.output, "sessions.csv"))
            # the oldest were closed to make room, the newest wait for their head's time-out
            assert all(closed_by_server(s) for s in held[:250])
        finally:
            for s in held:
                s.close()
        code, _, stderr = server.interrupt()
    assert code == 130, stderr
    assert "Too many open files" not in stderr


def test_a_connection_that_never_sends_its_head_is_closed(server):
    (s,) = idle_connections(server.port, 1)
    with s:
        s.settimeout(PATIENCE)  # the head's time-out is seconds; this fails instead of hanging
        assert closed_by_server(s)


@LINUX
def test_a_settings_file_linked_to_a_device_ends_the_session_and_the_next_start_is_taken(
        tmp_path):
    with host_server(tmp_path / "out") as server:
        os.makedirs(os.path.dirname(server.settings_file))
        os.symlink("/dev/zero", server.settings_file)
        for number in (1, 2):
            status, answer = server.request("POST", "/api/session?speed=full", FORM)
            assert status == 202, (answer, "".join(server.stderr))
            until(lambda: not server.state()["playing"], "the session's end")
            assert server.state()["session"] == number
        os.remove(server.settings_file)
        os.mkfifo(server.settings_file)  # nobody reads it: a write would block for good
        status, answer = server.request("POST", "/api/session?speed=full", FORM)
        assert status == 202, (answer, "".join(server.stderr))
        until(lambda: not server.state()["playing"], "the session's end")
        assert "Not a regular file" in "".join(server.stderr)


def processor_seconds(pid):
    """The processor time the process has spent, from Linux's /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


LONG_REQUESTS = {
    "odds": ("GET", "/api/odds?" + urllib.parse.urlencode(
        {"base_unit": "1", "initial_balance": "250000", "goal": "125000", "max_loss": "250000",
         "table_limit": "1000000000", "seed": "1"}), None),
    "optimal": ("POST", "/api/optimal", {**FORM, "initial_balance": "100000", "goal": "50000",
                                         "max_loss": "100000", "table_limit": "1000000000"}),
}


@LINUX
@pytest.mark.parametrize("name", sorted(LONG_REQUESTS))
def test_ctrl_c_during_a_long_request_ends_the_server_with_130(tmp_path, name):
    method, path, body = LONG_REQUESTS[name]
    with host_server(tmp_path / "out") as server:
        idle = processor_seconds(server.process.pid)
        asked = threading.Thread(target=lambda: abandoned(server, method, path, body), daemon=True)
        asked.start()
        # the call is under way once the server has worked a second more
        until(lambda: processor_seconds(server.process.pid) > idle + 1.0, "the request's work")
        code, _, stderr = server.interrupt()
        asked.join(PATIENCE)
    assert code == 130, stderr
    assert "./run host: stopped (Ctrl+C)\n" in stderr and "Traceback" not in stderr, stderr


def abandoned(server, method, path, body):
    """A request whose answer nobody waits for (the server's end closes it)."""
    try:
        server.request(method, path, body)
    except (OSError, http.client.HTTPException):
        pass


@LINUX
def test_an_odds_request_whose_client_went_is_cancelled(tmp_path):
    """Each dropped request for a long chain stops its work (the server says
    so on its standard error); a small one is then answered."""
    method, path, _ = LONG_REQUESTS["odds"]
    with host_server(tmp_path / "out") as server:
        for dropped in range(1, 4):
            idle = processor_seconds(server.process.pid)
            s = socket.create_connection(("127.0.0.1", server.port), timeout=PATIENCE)
            headers = "".join(f"{k}: {v}\r\n" for k, v in server.own_headers().items())
            s.sendall(f"{method} {path} HTTP/1.1\r\n{headers}\r\n".encode())
            until(lambda: processor_seconds(server.process.pid) > idle + 0.5, "the chain's work")
            s.close()
            until(lambda: "".join(server.stderr).count("its client went away") == dropped,
                  "the dropped request's work to stop")
        small = urllib.parse.urlencode({"base_unit": "1", "initial_balance": "1000", "goal": "50",
                                        "max_loss": "500", "table_limit": "1000000000", "seed": "1"})
        status, answer = server.request("GET", "/api/odds?" + small)
        assert status == 200, answer


def every_event(events, session, start=0):
    """All of `session`'s events from `start`, read as the event stream reads them."""
    seen = []
    while True:
        current, first, items = events.read(session, start)
        assert current == session and first == start
        if not items:
            return seen
        seen += items
        start += len(items)


def test_a_long_sessions_events_stay_bounded_in_memory_and_whole_for_a_late_tab():
    sys.path.insert(0, os.path.join(ROOT, "devhost"))
    try:
        from host_play import Events
    finally:
        sys.path.remove(os.path.join(ROOT, "devhost"))
    events = Events(keep=10)
    session = events.begin()
    published = [("spin", {"spin": n, "balance": n / 100}) for n in range(1, 96)]
    for kind, data in published:
        events.publish(kind, data)
        assert len(events._log) <= 2 * events.keep
    assert every_event(events, session) == published
    # a tab that reconnects, in the spilled part or the kept one, gets what it missed
    assert every_event(events, session, 37) == published[37:]
    assert every_event(events, session, 90) == published[90:]
    # the next session starts afresh
    events.publish("end", {})
    assert every_event(events, events.begin()) == []
    events.close()

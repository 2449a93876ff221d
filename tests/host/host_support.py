"""What the tests of the stand-in host's page share: the server, started as
`./run host` starts it (in a process of its own, at a port the system
picks), plain HTTP requests to it, and Debian's chromium through Playwright.
"""

import contextlib
import http.client
import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.parse

import pytest

import ctrl_c
from browser import SANITIZER_VARIABLES, browser_environment, chromium

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_COMMAND = os.path.join(ROOT, "devhost", "host.py")
FRONT_END = os.path.join(ROOT, "tests", "installer", "front_end")
SCREENSHOTS = os.path.join(ROOT, "build", "host-page-screenshots")
PATIENCE = 120.0  # seconds: only a broken server or page takes this long

FORM = {"option_menu_strategy": "Quorvex", "option_menu_quorvex": "Quorvex on High",
        "base_unit": "0.5", "initial_balance": "200", "goal": "25", "max_loss": "160",
        "table_limit": "100", "seed": "7"}


def under_wine():
    """Whether this Windows is Wine (its ntdll names its version)."""
    if os.name != "nt":
        return False
    import ctypes
    return hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


# Under Wine a non-blocking send on a socket that another thread is sending
# on may fail with WSAEWOULDBLOCK: Ctrl+C's byte to the event loop's wakeup
# socket then meets the loop's own, and the interpreter notes the lost byte
# (the loop wakes all the same). Windows itself sends both.
WINE_WAKEUP_NOTICE = re.compile(
    r"Exception ignored when trying to send to the signal wakeup fd:\n"
    r"Traceback \(most recent call last\):\n(?:  .*\n)+"
    r"BlockingIOError: \[WinError 10035\][^\n]*\n")


def until(condition, what, patience=PATIENCE):
    """Waits for condition() to hold, checking every few milliseconds."""
    deadline = time.monotonic() + patience
    while not (value := condition()):
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.01)
    return value


class HostServer:
    """devhost/host.py in a process of its own; its output is collected as it comes."""

    def __init__(self, output, *options):
        self.output = str(output)
        self.process = ctrl_c.start(HOST_COMMAND, "--port", "0", "--output", self.output, *options,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    cwd=ROOT)
        self.stdout, self.stderr = [], []
        self._readers = [threading.Thread(target=self._collect, args=(stream, lines), daemon=True)
                         for stream, lines in ((self.process.stdout, self.stdout),
                                               (self.process.stderr, self.stderr))]
        for reader in self._readers:
            reader.start()
        # the printed address: the page's base, and the token on its first load
        self.entry = until(self._address, "the server's address line")
        self.address, _, self.token = self.entry.partition("?token=")
        self.port = int(self.address.rsplit(":", 1)[1].rstrip("/"))

    @staticmethod
    def _collect(stream, lines):
        for line in stream:
            lines.append(line)

    def _address(self):
        for line in self.stdout:
            found = re.match(r"the stand-in host's page: (http://127\.0\.0\.1:\d+/\?token=[\w-]+)$",
                             line.strip())
            if found:
                return found.group(1)
        if self.process.poll() is not None:
            pytest.fail(f"the server ended (exit {self.process.returncode}):\n"
                        + "".join(self.stdout + self.stderr))
        return None

    @property
    def settings_file(self):
        return os.path.join(self.output, "appdata", "Brisquel_Roulette", "form_data.txt")

    def own_headers(self, token=True):
        """The headers of a request of the page's own: its Host and the token."""
        sent = {"Host": f"127.0.0.1:{self.port}"}
        if token:
            sent["Authorization"] = f"token {self.token}"
        return sent

    def request(self, method, path, body=None, headers=None, *, origin=True, token=True):
        """(status, decoded JSON or text) of one request with the page's own
        Host, the server's token and, unless told otherwise, its own Origin."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=PATIENCE)
        sent = self.own_headers(token)
        if origin:
            sent["Origin"] = f"http://127.0.0.1:{self.port}"
        if isinstance(body, dict):
            body = urllib.parse.urlencode(body)
            sent["Content-Type"] = "application/x-www-form-urlencoded"
        sent.update(headers or {})
        try:
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            text = response.read().decode("utf-8", "replace")
        finally:
            connection.close()
        try:
            return response.status, json.loads(text)
        except ValueError:
            return response.status, text

    def state(self):
        status, state = self.request("GET", "/api/state")
        assert status == 200, state
        return state

    def stop_session(self):
        """Stops a session still playing and waits for its end."""
        if self.state()["playing"]:
            self.request("POST", "/api/stop")
        until(lambda: not self.state()["playing"], "the session to end")

    def interrupt(self):
        """Ctrl+C: the (exit status, standard output, standard error)."""
        ctrl_c.press(self.process)
        try:
            self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            if hasattr(signal, "SIGUSR1"):  # its threads' stacks, on its standard error
                self.process.send_signal(signal.SIGUSR1)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            for reader in self._readers:
                reader.join(PATIENCE)
            pytest.fail("the server did not end on Ctrl+C:\n" + "".join(self.stderr[-200:]))
        for reader in self._readers:
            reader.join(PATIENCE)
        stderr = "".join(self.stderr)
        if under_wine():
            stderr = WINE_WAKEUP_NOTICE.sub("", stderr)
        return self.process.returncode, "".join(self.stdout), stderr

    def close(self):
        if self.process.poll() is None:
            self.interrupt()


@contextlib.contextmanager
def host_server(output, *options):
    server = HostServer(output, *options)
    try:
        yield server
    finally:
        server.close()


@contextlib.contextmanager
def chromium_browser():
    """Debian's chromium, headless, driven by Playwright (whose own browser
    download is never used)."""
    executable = chromium()
    from playwright.sync_api import sync_playwright

    # The driver starts with this process's environment: without the sanitizer's.
    saved = {name: os.environ.pop(name) for name in SANITIZER_VARIABLES if name in os.environ}
    try:
        playwright = sync_playwright().start()
    finally:
        os.environ.update(saved)
    try:
        browser = playwright.chromium.launch(
            executable_path=executable, env=browser_environment(),
            args=["--no-sandbox", "--disable-gpu", "--no-first-run"])
        try:
            yield browser
        finally:
            browser.close()
    finally:
        playwright.stop()


def screenshot(page, name, element=None):
    """Keeps a screenshot of the page (or of one element of it, by its
    selector) in build/host-page-screenshots/, one per suite."""
    suite = "sanitizer" if os.environ.get("QUORVEX_SANITIZED") else "plain"
    os.makedirs(SCREENSHOTS, exist_ok=True)
    path = os.path.join(SCREENSHOTS, f"{name}-{suite}.png")
    if element is None:
        page.screenshot(path=path, full_page=True)
    else:
        page.locator(element).screenshot(path=path)
    return path

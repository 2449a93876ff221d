"""What keeps the page's server standing for its one player: a token that
only the printed address carries, and a bound on connections.

Token. Every request must show the server's token: `?token=...` in its
address (the address the server prints has it; the answer to such a request
sets the cookie), the cookie `quorvex_token` (sent by the browser from then
on, for the page's own requests and its event stream), or the header
`Authorization: token ...` (for scripts). Any other request is 403: another
local program or user cannot start, stop or read sessions.

Connections. A connection must send its request's head within
HEADER_TIMEOUT seconds of opening, and a request's body must arrive within
BODY_TIMEOUT; at most `cap` connections are open at once: at the cap, a new
one closes the oldest that has not yet sent its head (or, when every open
one is busy with a request, is itself closed). Thousands of idle
connections thus hold at most `cap` descriptors, never the process's last
ones, and the page's own requests get through.
"""

import asyncio
import secrets

from aiohttp import web

MAX_CONNECTIONS = 256
HEADER_TIMEOUT = 10.0
BODY_TIMEOUT = 30.0
TOKEN_COOKIE = "quorvex_token"
HEAD_END = b"\r\n\r\n"


def new_token():
    return secrets.token_urlsafe(24)


def token_required(token):
    """The middleware that refuses every request without `token`."""
    def shown(text):
        return bool(text) and secrets.compare_digest(text.encode(), token.encode())

    @web.middleware
    async def check(request, handler):
        scheme, _, given = request.headers.get("Authorization", "").partition(" ")
        in_query = shown(request.query.get("token", ""))
        if not (in_query or shown(request.cookies.get(TOKEN_COOKIE, ""))
                or (scheme.lower() == "token" and shown(given.strip()))):
            return web.json_response(
                {"message": "refused: no valid token; open the address the server printed"},
                status=403)
        response = await handler(request)
        if in_query and not response.prepared:
            response.set_cookie(TOKEN_COOKIE, token, httponly=True, samesite="Strict", path="/")
        return response
    return check


@web.middleware
async def body_in_time(request, handler):
    """Reads a request's body within BODY_TIMEOUT (kept for the handler)."""
    if request.can_read_body:
        try:
            async with asyncio.timeout(BODY_TIMEOUT):
                await request.read()
        except TimeoutError:
            return web.json_response({"message": "the request's body came too slowly"}, status=408)
    return await handler(request)


class ConnectionGuard:
    """A protocol factory over aiohttp's: each connection through a `Guarded`
    protocol, at most `cap` at once."""

    def __init__(self, make_handler, cap=MAX_CONNECTIONS, header_timeout=HEADER_TIMEOUT):
        self.make_handler = make_handler
        self.cap = cap
        self.header_timeout = header_timeout
        self.open = {}  # the open Guarded connections, in order of opening (a dict keeps it)

    def __call__(self):
        return Guarded(self, self.make_handler())

    def opened(self, connection):
        if len(self.open) >= self.cap:
            waiting = next((c for c in self.open if not c.has_head), None)
            (waiting or connection).close()
            if waiting is None:
                return False
        self.open[connection] = None
        return True

    def closed(self, connection):
        self.open.pop(connection, None)


class Guarded(asyncio.Protocol):
    """aiohttp's protocol for one connection, with the head's time-out."""

    def __init__(self, guard, handler):
        self.guard, self.handler = guard, handler
        self.transport = None
        self.has_head = False
        self._tail = b""
        self._timer = None

    def connection_made(self, transport):
        self.transport = transport
        self.handler.connection_made(transport)
        if self.guard.opened(self):
            loop = asyncio.get_running_loop()
            self._timer = loop.call_later(self.guard.header_timeout, self._too_slow)

    def _too_slow(self):
        if not self.has_head:
            self.close()

    def close(self):
        if self.transport is not None:
            self.transport.abort()

    def data_received(self, data):
        if not self.has_head:
            seen = self._tail + data
            if HEAD_END in seen:
                self.has_head = True
                if self._timer is not None:
                    self._timer.cancel()
            else:
                self._tail = seen[-(len(HEAD_END) - 1):]
        self.handler.data_received(data)

    def eof_received(self):
        return self.handler.eof_received()

    def connection_lost(self, exc):
        if self._timer is not None:
            self._timer.cancel()
        self.guard.closed(self)
        self.handler.connection_lost(exc)

    def pause_writing(self):
        self.handler.pause_writing()

    def resume_writing(self):
        self.handler.resume_writing()


class GuardedSite(web.TCPSite):
    """A TCP site whose connections go through a ConnectionGuard."""

    def __init__(self, runner, host, port, cap=MAX_CONNECTIONS, header_timeout=HEADER_TIMEOUT):
        super().__init__(runner, host, port)
        self.guard = ConnectionGuard(runner.server, cap, header_timeout)

    async def start(self):
        await web.BaseSite.start(self)  # registered with the runner, as TCPSite.start does
        loop = asyncio.get_running_loop()
        self._server = await loop.create_server(self.guard, self._host, self._port,
                                                backlog=self._backlog,
                                                reuse_address=self._reuse_address,
                                                reuse_port=self._reuse_port)

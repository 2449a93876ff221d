"""The stand-in host's web server (aiohttp): its page, patched by the
installer, and the host's side of that page.

Routes:

    GET  /                    the page (index.html as the installer left it)
    GET  /<file>              the page's other files (scripts.js, ...)
    GET  /vendor/plotly.min.js  the chart library, as plotly's PyPI package ships it
    GET  /files/<name>        what the sessions wrote: live_graph_NNN.png,
                              balance_curve_NNN.csv, report_NNN.eml, sessions.csv
    GET  /api/events          Server-Sent Events of the current session
    GET  /api/state           the number of the latest session, and whether it plays
    GET  /api/odds?<form>     the exact chances for the form's amounts
    GET  /api/map?<form>      the map of the choices for the form's base unit and table limit
    POST /api/session?speed=S starts a session on the posted form
    POST /api/speed, /api/step, /api/stop   the clock of the session playing
    POST /api/optimal         the optimal base unit for the posted amounts

Only the page's own origin is served: a request whose Host is not the
server's address (127.0.0.1 or localhost, at its port) is refused with 403,
and so is one whose Origin is another, a POST without an Origin, and a
request a browser marks as coming from another site (Sec-Fetch-Site),
top-level navigations to the page excepted. A page elsewhere can neither
start sessions nor read what they wrote. Every request must also show the
server's token, and connections are bounded in number and time
(host_guard.py), so that neither another local program nor a crowd of idle
connections reaches or starves the session.
"""

import asyncio
import contextlib
import ctypes
import json
import os
import re
import secrets
import signal
import stat
import sys
import threading

from aiohttp import web

import exact_advice
import host_form
import host_guard
import host_odds
from host_play import Busy, Host, parse_speed, speed_name

KEEP_ALIVE = 15.0  # seconds between SSE comments, which find closed connections
SESSION_FILE = re.compile(r"(live_graph|balance_curve|report)_\d{3,}\.(png|csv|eml)|sessions\.csv")
CONTENT_TYPES = {".png": "image/png", ".csv": "text/csv", ".eml": "text/plain"}

HOST = web.AppKey("host", Host)
ODDS_LOCK = web.AppKey("odds lock", asyncio.Lock)
ODDS_QUEUE = web.AppKey("odds queue", list)
HEAVY_QUEUE = 3  # odds requests that may wait behind the one under way
PAGE = web.AppKey("page", str)
ORIGINS = web.AppKey("origins", set)
WAKE = web.AppKey("wake", object)


def make_app(host, page_folder, page_files, chart_library, token):
    """The application over a Host, the folder of the patched page, the names
    of the page's files in it, the chart library's text, and the token every
    request must show (host_guard.py)."""
    app = web.Application(middlewares=[own_origin_only, host_guard.token_required(token),
                                       host_guard.body_in_time])
    app[HOST] = host
    app[PAGE] = page_folder
    app[ORIGINS] = set()  # filled in by serve() once the port is known
    app[WAKE] = Wake()
    app[ODDS_LOCK] = asyncio.Lock()  # one chain at a time: a large one takes memory
    app[ODDS_QUEUE] = [0]
    host.events.wake = app[WAKE].wake
    library = chart_library.encode("utf-8")

    async def page_file(request):
        name = request.match_info.get("name", "index.html")
        if name not in page_files:
            raise web.HTTPNotFound()
        return web.FileResponse(os.path.join(page_folder, name),
                                headers={"Cache-Control": "no-cache"})

    async def chart(request):
        return web.Response(body=library, content_type="application/javascript",
                            headers={"Cache-Control": "max-age=3600"})

    app.router.add_get("/", page_file)
    app.router.add_get("/vendor/plotly.min.js", chart)
    app.router.add_get("/files/{name}", session_file)
    app.router.add_get("/api/events", events)
    app.router.add_get("/api/state", state)
    app.router.add_get("/api/odds", odds)
    app.router.add_get("/api/map", choice_map)
    app.router.add_post("/api/session", start_session)
    app.router.add_post("/api/speed", set_speed)
    app.router.add_post("/api/step", step)
    app.router.add_post("/api/stop", stop)
    app.router.add_post("/api/optimal", optimal)
    app.router.add_get("/{name}", page_file)
    app.on_shutdown.append(close_streams)
    return app


def allow(app, port):
    """Names the server's own address, once it listens on `port`."""
    hosts = {f"127.0.0.1:{port}", f"localhost:{port}"}
    app[ORIGINS] = hosts | {f"http://{h}" for h in hosts}


def forbidden(why):
    return web.json_response({"message": f"refused: {why}; this server serves its own page only"},
                             status=403)


@web.middleware
async def own_origin_only(request, handler):
    allowed = request.app[ORIGINS]
    if request.host not in allowed:
        return forbidden(f"foreign Host {request.host!r}")
    origin = request.headers.get("Origin")
    if origin is not None and origin not in allowed:
        return forbidden(f"foreign Origin {origin!r}")
    if request.method not in ("GET", "HEAD") and origin is None:
        return forbidden("a request that changes something must carry its Origin")
    site = request.headers.get("Sec-Fetch-Site")
    navigation = request.method == "GET" and request.headers.get("Sec-Fetch-Mode") == "navigate" \
        and request.path == "/"
    if site not in (None, "same-origin", "none") and not navigation:
        return forbidden(f"a request from another site (Sec-Fetch-Site: {site})")
    return await handler(request)


class Wake:
    """Wakes the event streams from any thread, after an event was published."""

    def __init__(self):
        self.loop = None
        self.waiters = set()
        self.closing = False

    def wake(self):
        loop = self.loop
        if loop is None:
            return
        try:
            loop.call_soon_threadsafe(self._wake_all)
        except RuntimeError:  # the loop has closed: nobody is waiting
            pass

    def _wake_all(self):
        for waiter in self.waiters:
            if not waiter.done():
                waiter.set_result(None)
        self.waiters.clear()

    def waiter(self):
        waiter = asyncio.get_running_loop().create_future()
        self.waiters.add(waiter)
        return waiter

    def forget(self, waiter):
        self.waiters.discard(waiter)


class RequestGone(Exception):
    """Raised in the thread of a request whose client went away (or whose
    server stops): the native call under way ends at its next look."""


def end_thread(thread):
    """Raises RequestGone in `thread` (the interpreter's asynchronous
    exception, which the plug-in's long calls look at as they look at Ctrl+C)."""
    if thread.ident is not None and thread.is_alive():
        ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(thread.ident),
                                                   ctypes.py_object(RequestGone))


def in_thread(function, *args):
    """Runs function(*args) on a daemon thread of its own (a long native
    estimate must not hold up the server's exit); awaitable for its result.
    Cancelled (its client gone), it ends the call on the thread."""
    loop = asyncio.get_running_loop()
    done = loop.create_future()

    def settle(result, error):
        if not done.done():
            if error is None:
                done.set_result(result)
            else:
                done.set_exception(error)

    def run():
        try:
            result, error = function(*args), None
        except RequestGone:
            print(f"./run host: {function.__name__}: its client went away; its work stopped",
                  file=sys.stderr, flush=True)
            return
        except Exception as caught:  # noqa: BLE001  (handed to the awaiting handler)
            result, error = None, caught
        try:
            loop.call_soon_threadsafe(settle, result, error)
        except RuntimeError:  # the server has stopped
            pass

    thread = threading.Thread(target=run, name=function.__name__, daemon=True)
    thread.start()
    done.add_done_callback(lambda future: future.cancelled() and end_thread(thread))
    return done


# Names this run of the server in the events' ids: a page that reconnects to
# a server started anew is sent the whole current session.
RUN = secrets.token_hex(4)


async def events(request):
    """The current session's events, then each new one as it comes. An id is
    "run:session:index", so a reconnecting page gets only what it missed."""
    host, wake = request.app[HOST], request.app[WAKE]
    response = web.StreamResponse(headers={"Content-Type": "text/event-stream",
                                           "Cache-Control": "no-cache"})
    await response.prepare(request)
    session, index = last_event(request.headers.get("Last-Event-ID", ""))
    try:
        while not wake.closing:
            waiter = wake.waiter()
            current, start, items = host.events.read(session, index)
            for offset, (kind, data) in enumerate(items):
                await response.write(f"id: {RUN}:{current}:{start + offset}\nevent: {kind}\n"
                                     f"data: {json.dumps(data)}\n\n".encode())
            session, index = current, start + len(items)
            if items:
                wake.forget(waiter)
                continue
            try:
                await asyncio.wait_for(waiter, KEEP_ALIVE)
            except TimeoutError:
                await response.write(b": still here\n\n")
    except (ConnectionResetError, asyncio.CancelledError):
        pass
    return response


async def state(request):
    host = request.app[HOST]
    return web.json_response({"session": host.events.session, "playing": host.session is not None})


def last_event(text):
    """(session, next index) from a Last-Event-ID of this run, else (0, 0)."""
    run, _, rest = text.partition(":")
    try:
        session, index = (int(part) for part in rest.split(":"))
    except ValueError:
        return 0, 0
    return (session, index + 1) if run == RUN else (0, 0)


async def close_streams(app):
    app[WAKE].closing = True
    app[WAKE].wake()


def refusal(refused, status=400):
    return web.json_response({"field": refused.field, "message": refused.message,
                              "option_message": refused.option_message}, status=status)


async def form_of(request):
    return {name: value for name, value in (await request.post()).items()
            if isinstance(value, str)}


async def start_session(request):
    host = request.app[HOST]
    form = await form_of(request)
    try:
        speed = parse_speed(request.query.get("speed", "100"))
    except ValueError as error:
        return web.json_response({"field": "speed", "message": str(error)}, status=400)
    settings, refused = host_form.check_form(form)
    if refused is not None:
        return refusal(refused)
    try:
        session = host.start(form, settings, speed)
    except Busy as busy:
        return web.json_response({"message": str(busy)}, status=409)
    return web.json_response({"session": session.number, "speed": speed_name(speed)}, status=202)


async def set_speed(request):
    try:
        speed = parse_speed((await request.post()).get("speed", ""))
    except ValueError as error:
        return web.json_response({"message": str(error)}, status=400)
    return web.json_response({"playing": request.app[HOST].set_speed(speed),
                              "speed": speed_name(speed)})


async def step(request):
    if not request.app[HOST].step():
        return web.json_response({"message": "no paused session to step"}, status=409)
    return web.json_response({"stepping": True})


async def stop(request):
    if not request.app[HOST].stop():
        return web.json_response({"message": "no session is playing"}, status=409)
    return web.json_response({"stopping": True})


async def odds(request):
    """The exact chance of each outcome for the form's amounts and table limit."""
    settings, refused = host_form.check_form(dict(request.query), need_variant=False)
    if refused is not None:
        return refusal(refused)
    amounts = (settings.base_unit, settings.initial_balance, settings.goal, settings.max_loss,
               settings.table_limit)
    queue = request.app[ODDS_QUEUE]  # [the chains under way or waiting]
    if queue[0] > HEAVY_QUEUE:
        return web.json_response({"message": "too many odds requests are waiting; "
                                             "try again once they are answered"}, status=503)
    queue[0] += 1
    try:
        async with request.app[ODDS_LOCK]:
            figures = await in_thread(host_odds.exact_odds, *amounts)
    except (ValueError, TypeError) as error:
        return web.json_response({"field": "", "message": str(error)}, status=422)
    finally:
        queue[0] -= 1
    return web.json_response({"amounts": amounts, **figures})


def page_map(*amounts):
    """The map for the page: refused when its largest chain would hold the odds up."""
    return exact_advice.choice_map(*amounts, largest=exact_advice.PAGE_MAP_STATES)


async def choice_map(request):
    """The exact chance and expected loss over goals x loss limits about the form's amounts."""
    settings, refused = host_form.check_form(dict(request.query), need_variant=False)
    if refused is not None:
        return refusal(refused)
    amounts = (settings.base_unit, settings.initial_balance, settings.goal, settings.max_loss,
               settings.table_limit)
    async with request.app[ODDS_LOCK]:
        try:
            figures = await in_thread(page_map, *amounts)
        except (ValueError, TypeError) as error:
            return web.json_response({"field": "", "message": str(error)}, status=422)
    return web.json_response(figures)


async def optimal(request):
    settings, refused = host_form.check_form(await form_of(request), need_variant=False)
    if refused is not None:
        return refusal(refused)
    try:
        return web.json_response(await in_thread(request.app[HOST].optimal, settings))
    except Busy as busy:
        return web.json_response({"message": str(busy)}, status=409)


def served_file(folder, name):
    """The path of `name` in `folder` when it is a regular file there itself:
    not a link (to anything, inside or out), a folder, a device or a FIFO."""
    path = os.path.join(folder, name)
    try:
        status = os.lstat(path)
    except OSError:
        return None
    if not stat.S_ISREG(status.st_mode) or os.path.dirname(os.path.realpath(path)) != \
            os.path.realpath(folder):
        return None
    return path


async def session_file(request):
    name = request.match_info["name"]
    path = served_file(request.app[HOST].output, name) if SESSION_FILE.fullmatch(name) else None
    if path is None:
        raise web.HTTPNotFound()
    return web.FileResponse(path, headers={
        "Content-Type": CONTENT_TYPES[os.path.splitext(name)[1]], "Cache-Control": "no-cache"})


class CannotListen(Exception):
    """The port cannot be listened on (taken, or not allowed)."""


async def serve(host, page_folder, page_files, chart_library, port, ready,
                max_connections=host_guard.MAX_CONNECTIONS):
    """Serves on 127.0.0.1 at `port` (0: one the system picks) until Ctrl+C
    or SIGTERM, then shuts down in order; calls ready(address) once it
    listens, and returns the number of the signal that ended it. Where the
    platform has no signal handlers for the loop (Windows), Ctrl+C raises
    KeyboardInterrupt instead."""
    loop = asyncio.get_running_loop()
    token = host_guard.new_token()
    app = make_app(host, page_folder, page_files, chart_library, token)
    app[WAKE].loop = loop
    # handler_cancellation: a request whose client went away is cancelled
    runner = web.AppRunner(app, access_log=None, shutdown_timeout=2.0, handler_cancellation=True,
                           keepalive_timeout=host_guard.HEADER_TIMEOUT)
    await runner.setup()
    ended = loop.create_future()

    def end(signum):
        if not ended.done():
            ended.set_result(signum)
        # a second Ctrl+C during the shutdown raises KeyboardInterrupt, as by default
        loop.remove_signal_handler(signal.SIGINT)

    try:
        site = host_guard.GuardedSite(runner, "127.0.0.1", port, max_connections)
        try:
            await site.start()
        except OSError as error:
            raise CannotListen(error.strerror or str(error)) from None
        port = runner.addresses[0][1]
        allow(app, port)
        for signum in (signal.SIGINT, signal.SIGTERM):
            with contextlib.suppress(NotImplementedError, AttributeError):
                loop.add_signal_handler(signum, end, signum)
        ready(f"http://127.0.0.1:{port}/?token={token}")
        return await ended
    finally:
        host.stop()
        await runner.cleanup()

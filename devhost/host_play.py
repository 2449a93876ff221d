"""The stand-in host's work behind its page: one live session at a time on
the virtual table, and the optimal base unit.

A session is what the host does when its page posts the strategy form: it
writes the form to the settings file (one JSON document of the form's
fields), then calls `Quorvex_Strategy(..., number=0)` on a thread of its
own, so the variant reaches the session through the settings hand-off and
the file is emptied, as in the field. The session plays on devhost's
virtual table and PNG graph, on a paced virtual clock (paced_clock.py)
whose speed the page sets.

Everything the page is to see is published as an event (`Events`): the
session's settings, every move of the graph (new curve points and bets),
every settled spin, the light-table wait, and how the session ended. A
player's stop makes the session's next host operation (of `Rotavo` or
`Live_Graph`) raise `SessionStopped`, as the host's modules fail once its
window is closed: the session ends there, storing and sending nothing more.
"""

import email
import email.policy
import errno
import itertools
import json
import os
import random
import stat
import tempfile
import threading
import traceback

import exact_advice
import host_form
import host_odds
import Live_Graph
import virtual_host
from paced_clock import FULL, PAUSED, PacedClock
from virtual_table import BASE_UNITS, VirtualTable

CURRENCY = "EUR"
TO_ADDR = "player@example.invalid"
VERSION = "devhost page"
_DEFAULT = VirtualTable()
CASINO, TABLE = _DEFAULT.casino, _DEFAULT.table
PNG_GRAPH = Live_Graph.LiveGraph  # devhost's graph class, before sessions wrap it


class Busy(Exception):
    """The host is already doing what was asked for (one session, one estimate)."""


class SessionStopped(Exception):
    """The player stopped the session; raised by its next host operation."""


class Events:
    """The current session's events, published by its thread and read by the
    server's; `wake` is called after every change (from any thread).

    A long session's events are kept for a tab that comes late: the newest
    `keep` to `2 * keep` in memory, the older ones in an unnamed temporary
    file (one JSON line each), so that the server's memory stays bounded
    however long the session plays. A read hands at most `keep` of them."""

    def __init__(self, wake=lambda: None, keep=2000):
        self.wake = wake
        self.keep = keep
        self._lock = threading.Lock()
        self.session = 0
        self._log = []
        self._first = 0      # the index of _log[0]; those before it are in _spilled
        self._spilled = None

    def begin(self):
        with self._lock:
            self.session += 1
            self._log, self._first = [], 0
            if self._spilled is not None:
                self._spilled.close()
                self._spilled = None
            number = self.session
        self.wake()
        return number

    def publish(self, kind, data):
        with self._lock:
            self._log.append((kind, data))
            if len(self._log) > 2 * self.keep:
                self._spill(self._log[:self.keep])
                del self._log[:self.keep]
                self._first += self.keep
        self.wake()

    def _spill(self, items):
        if self._spilled is None:
            self._spilled = tempfile.TemporaryFile("w+", encoding="utf-8")
        self._spilled.seek(0, os.SEEK_END)
        self._spilled.writelines(json.dumps([kind, data]) + "\n" for kind, data in items)

    def read(self, session, start):
        """(current session, first index, [(kind, data), ...]): the events of
        `session` from `start` on (at most `keep`), or from the first of the
        current one if it is another."""
        with self._lock:
            if session != self.session:
                start = 0
            if start >= self._first:
                offset = start - self._first
                return self.session, start, self._log[offset:offset + self.keep]
            return self.session, start, self._read_spilled(start)

    def _read_spilled(self, start):
        self._spilled.seek(0)
        lines = itertools.islice(self._spilled, start, min(start + self.keep, self._first))
        return [tuple(json.loads(line)) for line in lines]

    def close(self):
        with self._lock:
            if self._spilled is not None:
                self._spilled.close()
                self._spilled = None


class Host:
    """The stand-in host's state: its output folder, its user data folder, the
    session playing (if any) and the estimate under way (if any)."""

    def __init__(self, output, events):
        self.output = os.path.abspath(output)
        self.events = events
        self.appdata = os.path.join(self.output, "appdata")
        os.environ["APPDATA"] = self.appdata
        self._lock = threading.Lock()
        self._session = None
        self._estimating = False

    @property
    def settings_file(self):
        return os.path.join(self.appdata, "Brisquel_Roulette", "form_data.txt")

    def start(self, form, settings, speed=FULL):
        """Starts a session on the posted form; raises Busy while one plays."""
        with self._lock:
            if self._session is not None:
                raise Busy("a session is already playing: stop it, or wait for its end")
            session = self._session = Session(self, form, settings, speed)
        session.start()
        return session  # (a session that fails at once is already forgotten by now)

    @property
    def session(self):
        return self._session

    def _finished(self, session):
        with self._lock:
            if self._session is session:
                self._session = None

    def stop(self):
        """Asks the session playing to stop; False when none plays."""
        session = self._session
        if session is None:
            return False
        session.stop()
        return True

    def close(self, patience=10.0):
        """Stops the session playing, if any, and gives it `patience` seconds
        to reach its next host operation and end."""
        session = self._session
        if session is not None:
            session.stop()
            session.join(patience)

    def set_speed(self, speed):
        session = self._session
        if session is not None:
            session.set_speed(speed)
        return session is not None

    def step(self):
        session = self._session
        if session is None or session.clock.speed != PAUSED:
            return False
        session.step()
        return True

    def optimal(self, settings):
        """The table's optimal base unit for the amounts, with its estimate's
        95% band about the exact chance; raises Busy during another estimate."""
        with self._lock:
            if self._estimating:
                raise Busy("the optimal base unit is being calculated already")
            self._estimating = True
        try:
            import Quorvex

            # The host's shared generator, seeded with the form's seed: the estimate repeats.
            random.seed(settings.seed)
            base_unit, percentage = Quorvex.Quorvex_Optimal_Base_Unit(
                CASINO, TABLE, CURRENCY, settings.initial_balance, settings.goal,
                settings.max_loss)
            exact = host_odds.exact_odds(base_unit, settings.initial_balance, settings.goal,
                                         settings.max_loss)["chances"]["Won"]
            low, high = host_odds.estimate_band(exact)
            advice = exact_advice.advice(BASE_UNITS, settings.initial_balance, settings.goal,
                                         settings.max_loss, settings.table_limit,
                                         estimate_pick=base_unit)
            return {"base_unit": base_unit, "percentage": percentage, "plays": host_odds.PLAYS,
                    "exact": exact, "band": [low, high],
                    "in_band": low <= percentage / 100 <= high, "seed": settings.seed,
                    "table_limit": settings.table_limit, "advice": advice}
        finally:
            with self._lock:
                self._estimating = False


class StoppableTable:
    """The virtual table as the session's `Rotavo` sees it: each operation
    the session's thread calls first checks for the player's stop."""

    def __init__(self, table, session):
        self._table = table
        self._session = session

    def __getattr__(self, name):
        value = getattr(self._table, name)
        if not callable(value):
            return value

        def operation(*args, **kwargs):
            self._session.host_operation(name)
            answer = value(*args, **kwargs)
            if name in ("mute", "speak_message"):
                self._session.publish("light", {"operation": name,
                                                "at": round(self._session.clock.slept, 3)})
            return answer

        return operation


def graph_class(session):
    """devhost's PNG graph, with each operation checked for the player's stop
    and each move of the curve published."""

    class LiveGraph(PNG_GRAPH):
        def __init__(self, *args, **kwargs):
            session.host_operation("LiveGraph")
            super().__init__(*args, **kwargs)
            session.graph = self
            self.sent_points = 0
            self.sent_bets = {}

        def update_graph(self, strategy, spins, balances, bet):
            session.host_operation("update_graph")
            super().update_graph(strategy, spins, balances, bet)
            new_bets = {x: b for x, b in self.bets.items() if self.sent_bets.get(x) != b}
            self.sent_bets.update(new_bets)
            session.publish("curve", {"from": self.sent_points,
                                      "spins": self.spins[self.sent_points:],
                                      "balances": self.balances[self.sent_points:],
                                      "bets": [[x, b] for x, b in sorted(new_bets.items())]})
            self.sent_points = len(self.spins)

        def keep_alive(self):
            session.host_operation("keep_alive")
            super().keep_alive()

        def run(self):
            session.host_operation("run")
            super().run()

    return LiveGraph


class Session(threading.Thread):
    """One live session on the virtual table, on a thread of its own."""

    def __init__(self, host, form, settings, speed):
        super().__init__(name="live session", daemon=True)
        self.host = host
        self.form = dict(form)
        self.settings = settings
        self.clock = PacedClock(speed)
        self.graph = None
        self.stopped_by = None
        self.table = None  # the virtual host's set-up makes it, on the session's thread
        self.number = host.events.begin()
        self.publish("session", self._opening())

    def publish(self, kind, data):
        self.host.events.publish(kind, data)

    # -- the player's controls, from the server's thread --------------------------

    def stop(self):
        self._stop_asked = True
        self.clock.stop()

    def set_speed(self, speed):
        self.clock.set_speed(speed)
        self.publish("speed", {"speed": speed_name(speed)})

    def step(self):
        self.clock.step()
        self.publish("speed", {"speed": "step"})

    _stop_asked = False

    def host_operation(self, name):
        """Called before every host operation: the session's thread stops here."""
        if self._stop_asked and threading.get_ident() == self.ident:
            self.stopped_by = name
            raise SessionStopped(f"stopped by the player: its next host operation, {name}, "
                                 "ended the session")

    def _settled(self, read, spin):
        self.publish("spin", {"spin": read, "number": spin.number, "bet": spin.bet / 100,
                              "paid": spin.paid / 100, "balance": spin.account / 100})
        if self.clock.spin_settled():
            self.publish("speed", {"speed": "paused"})

    # -- the session ------------------------------------------------------------

    def run(self):
        try:
            self._hand_over_settings()
            self._play()
        except BaseException as error:  # noqa: BLE001  (a thread reports, nothing above it would)
            traceback.print_exc()
            self.publish("failed", {"error": f"{type(error).__name__}: {error}"})
        finally:
            self.host._finished(self)

    def _hand_over_settings(self):
        """The form as the host's page writes it: one JSON document of its
        fields, into a regular file only: a FIFO put in its place is not
        waited on (opened without blocking, then refused), nor is a device
        written to."""
        path = self.host.settings_file
        os.makedirs(os.path.dirname(path), exist_ok=True)
        flags = (os.O_WRONLY | os.O_CREAT | getattr(os, "O_NONBLOCK", 0)
                 | getattr(os, "O_BINARY", 0))
        descriptor = os.open(path, flags, 0o666)
        with open(descriptor, "w") as f:
            if not stat.S_ISREG(os.fstat(descriptor).st_mode):
                raise OSError(errno.EINVAL, "Not a regular file", path)
            f.truncate()
            json.dump(self.form, f)

    def _opening(self):
        s = self.settings
        return {"number": self.number, "form": self.form, "settings_file": self.host.settings_file,
                "variant": self.form.get("option_menu_quorvex"), "currency": CURRENCY,
                "casino": CASINO, "table": TABLE,
                "base_unit": s.base_unit, "initial_balance": s.initial_balance, "goal": s.goal,
                "max_loss": s.max_loss, "table_limit": s.table_limit, "seed": s.seed,
                "opening_bet": round(20 * s.base_unit, 2), "speed": speed_name(self.clock.speed)}

    def _play(self):
        import Quorvex  # binds devhost's Rotavo and Live_Graph

        s = self.settings
        self.table = table = virtual_host.set_up(
            seed=s.seed, variant=s.variant, base_unit=s.base_unit, balance=s.initial_balance,
            goal=s.goal, max_loss=s.max_loss, table_limit=s.table_limit, output=self.host.output,
            light_answers=1 if s.light_table else 0, report=self._settled,
            wrap=lambda table: StoppableTable(table, self))
        Live_Graph.LiveGraph = graph_class(self)
        # the host's sleep is a host operation too: a stop ends a session that
        # waits for its settings, which calls nothing of Rotavo's
        self.clock.before_sleep = lambda: self.host_operation("time.sleep")
        try:
            with self.clock.install():
                Quorvex.Quorvex_Strategy(table.casino, table.table, table.currency, s.base_unit,
                                         s.initial_balance, s.goal, s.max_loss, 0, TO_ADDR,
                                         VERSION, True)
        except SessionStopped as stop:
            self.publish("stopped", {"message": str(stop), "operation": self.stopped_by,
                                     "spins": table.read, "stored": self._stored(),
                                     "graph": self._stopped_graph()})
            return
        finally:
            Live_Graph.LiveGraph = PNG_GRAPH
        self.publish("end", self._report())

    def _stopped_graph(self):
        """The graph drawn once more, its title saying the player stopped the
        session (not "in play"); its file name, or None before it was made."""
        if self.graph is None:
            return None
        self.table.ended_as = "stopped by the player"
        self.graph.draw()
        return file_name(self.graph.path)

    def _stored(self):
        """What the table stored of this session: save_balance, save_data, send_email."""
        return [name for name, _ in self.table.events
                if name in ("save_balance", "save_data", "send_email")]

    def _report(self):
        table = self.table
        record = table.records[-1]
        with open(table.email_paths[-1], encoding="ascii", errors="replace") as f:
            message = f.read()
        decoded = email.message_from_string(message, policy=email.policy.default)
        outcome = record[7]
        return {
            "outcome": outcome,
            "meaning": host_form.meaning(outcome, self.settings, table),
            "variant_played": table.variant,
            "fields": table.RECORD_FIELDS,
            "record": [str(value) for value in table.shown_record(record)],
            "email": message,
            "email_decoded": "".join(f"{name}: {decoded[name]}\n" for name in
                                     ("From", "To", "Date", "Subject")) + "\n" +
                             decoded.get_content(),
            "spins": table.read,
            "virtual_seconds": round(self.clock.slept, 3),
            "bookkeeping": table.balance,
            "final_balance": record[6],
            "agrees": abs(table.balance - record[6]) < 0.005,
            "problems": list(table.problems),
            "settings_left": os.path.getsize(self.host.settings_file),
            "files": {"graph": file_name(self.graph.path), "curve": file_name(table.csv_paths[-1]),
                      "record": "sessions.csv", "email": file_name(table.email_paths[-1])},
        }


def file_name(path):
    return os.path.basename(path)


SPEEDS = {"paused": PAUSED, "1": 1, "10": 10, "100": 100, "1000": 1000, "full": FULL}


def parse_speed(text):
    """A speed the page offers, by its name; raises ValueError for others."""
    if text not in SPEEDS:
        raise ValueError(f"speed {text!r}: the page offers {', '.join(SPEEDS)}")
    return SPEEDS[text]


def speed_name(speed):
    return next(name for name, value in SPEEDS.items() if value == speed and
                (value is None) == (speed is None))

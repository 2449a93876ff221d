"""What the live-session tests share: the recorded host, its call records, a session call."""

import datetime
import time

import pytest

import Quorvex

CASINO, TABLE, CURRENCY, VERSION, TO = "Casino Lumen", "Table 7", "EUR", "v2.1", "player@example.com"
FROM_DEFAULT = "reports@quorvex.invalid"
TODAY = "05/09/2025"


def c(name, *args, **kwargs):
    return (name, args, kwargs)


def kinds(value):
    """The value with the kind of every part spelled out, for exact comparison."""
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, tuple(kinds(v) for v in value))
    if isinstance(value, dict):
        return ("dict", tuple((kinds(k), kinds(v)) for k, v in value.items()))
    return (type(value).__name__, value)


def always(value):
    """A scripted answer given on every call (a bare list would be answers in turn)."""
    return lambda *args, **kwargs: value


def assert_calls(actual, expected):
    assert actual == expected
    assert kinds(actual) == kinds(expected)


@pytest.fixture
def table(host, monkeypatch):
    """The recording stand-ins, with the clock and the pauses recorded too."""

    class Today(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return cls(2025, 9, 5, 13, 30)

    monkeypatch.setattr(time, "time", lambda: host.record("time", 1000.0))
    monkeypatch.setattr(time, "sleep", lambda seconds: host.record("sleep", None, seconds))
    monkeypatch.setattr(datetime, "datetime", Today)
    monkeypatch.delenv("QUORVEX_FROM_ADDR", raising=False)
    return host


def play(**overrides):
    args = dict(casino=CASINO, table=TABLE, currency=CURRENCY, base_unit=1, initial_balance=100,
                goal=10, max_loss=100, number="high", to_addr=TO, version=VERSION, liveStats=True)
    args.update(overrides)
    return Quorvex.Quorvex_Strategy(**args)



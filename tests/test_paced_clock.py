"""The paced clock of the page's live sessions: virtual time for one thread,
paused, stepped, sped up and stopped by another.

Every wait here is on an event of the clock itself (a sleep under way, a
thread that ends), with a generous outer time-out that fails the test
instead of hanging it.
"""

import math
import os
import sys
import threading
import time

import pytest

DEVHOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "devhost")
if DEVHOST not in sys.path:
    sys.path.append(DEVHOST)  # after the recording stand-ins: their Rotavo stays bound

from paced_clock import FULL, PAUSED, PacedClock  # noqa: E402

PATIENCE = 60.0  # seconds: only a broken clock takes this long
START = 1000.0   # a virtual start far from the real time, so the two cannot be mixed up


def until(condition, what):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.001)


class Sleeper:
    """A thread that sleeps on the clock, `seconds` a time, `times` times,
    calling `after(i)` after the i-th sleep."""

    def __init__(self, clock, seconds, times=1, after=lambda i: None):
        self.clock = clock
        self.done = []
        self.error = None

        def run():
            try:
                for i in range(times):
                    clock.sleep(seconds)
                    self.done.append(clock.now)
                    after(i)
            except BaseException as error:  # noqa: BLE001  (handed to the test)
                self.error = error

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def asleep(self):
        until(lambda: self.clock.sleeping == 1 or not self.thread.is_alive(), "the sleep to begin")
        assert self.thread.is_alive(), f"the sleep ended by itself: {self.done}"

    def join(self):
        self.thread.join(PATIENCE)
        assert not self.thread.is_alive(), "the sleeping thread did not end"
        assert self.error is None, self.error


def test_at_full_speed_a_sleep_takes_no_time_and_counts_exactly():
    clock = PacedClock(FULL, start=START)
    sleeper = Sleeper(clock, 3600, times=24)
    sleeper.join()
    assert sleeper.done == [START + 3600 * n for n in range(1, 25)]
    assert clock.slept == 24 * 3600


@pytest.mark.parametrize("speed", [PAUSED, 1])
def test_a_sleep_under_way_follows_a_change_of_speed(speed):
    # An hour's sleep, paused or at real time, is still under way when the
    # speed goes to full; from there it ends at once, at exactly the hour.
    clock = PacedClock(speed, start=START)
    sleeper = Sleeper(clock, 3600)
    sleeper.asleep()
    assert clock.now < START + 3600
    clock.set_speed(FULL)
    sleeper.join()
    assert sleeper.done == [START + 3600]


@pytest.mark.parametrize("speed", [PAUSED, 1, 10])
def test_stop_ends_the_sleep_under_way_and_every_later_one(speed):
    clock = PacedClock(speed, start=START)
    sleeper = Sleeper(clock, 3600, times=3)
    sleeper.asleep()
    clock.stop()
    sleeper.join()
    assert sleeper.done == [START + 3600, START + 7200, START + 10800]
    assert clock.stopped


def test_a_paused_clock_stands_still():
    clock = PacedClock(PAUSED, start=START)
    sleeper = Sleeper(clock, 30)
    sleeper.asleep()
    assert clock.now == START and sleeper.done == []
    clock.stop()
    sleeper.join()


def test_a_step_plays_to_the_next_settled_spin_then_pauses():
    clock = PacedClock(PAUSED, start=START)
    paused_by = []
    # the third sleep settles a spin
    sleeper = Sleeper(clock, 35, times=6, after=lambda i: i == 2 and paused_by.append(
        clock.spin_settled()))
    sleeper.asleep()
    clock.step()
    until(lambda: paused_by and clock.sleeping == 1, "the step to pause again")
    assert paused_by == [True]
    assert clock.speed == PAUSED
    assert sleeper.done == [START + 35, START + 70, START + 105]
    assert clock.now == START + 105  # the fourth sleep waits, paused
    clock.stop()
    sleeper.join()
    assert len(sleeper.done) == 6


def test_a_settled_spin_without_a_step_changes_nothing():
    clock = PacedClock(10, start=START)
    assert clock.spin_settled() is False
    assert clock.speed == 10


def test_the_clock_is_installed_for_its_thread_only():
    clock = PacedClock(FULL, start=START)
    real_time, real_sleep = time.time, time.sleep
    seen = {}

    def elsewhere():
        seen["other thread"] = time.time()

    with clock.install():
        time.sleep(7)
        seen["own thread"] = time.time()
        other = threading.Thread(target=elsewhere)
        other.start()
        other.join(PATIENCE)
    assert seen["own thread"] == START + 7
    assert abs(seen["other thread"] - real_time()) < 3600  # the real clock, not the virtual one
    assert (time.time, time.sleep) == (real_time, real_sleep)


@pytest.mark.parametrize("speed", [-1, math.nan, math.inf, True, "fast"])
def test_a_speed_that_is_not_one_is_refused(speed):
    with pytest.raises(ValueError, match="a clock speed is FULL, PAUSED or a finite number"):
        PacedClock(speed)
    with pytest.raises(ValueError):
        PacedClock().set_speed(speed)


def test_a_negative_sleep_is_refused_as_time_sleep_refuses_it():
    with pytest.raises(ValueError, match="must be non-negative"):
        PacedClock().sleep(-1)


def test_a_stop_that_fails_the_sleep_ends_a_paused_one_before_it_waits():
    """The page's session puts its stop check before every sleep: a session
    that only sleeps (waiting for its settings) still meets its stop."""
    class Stopped(Exception):
        pass

    clock = PacedClock(PAUSED)
    asked = []

    def before_sleep():
        if asked:
            raise Stopped
    clock.before_sleep = before_sleep
    clock.sleep(0)  # no stop asked: sleeps as before
    asked.append(True)
    with pytest.raises(Stopped):
        clock.sleep(1)  # paused: without the check this would wait for ever
    assert clock.slept == 0

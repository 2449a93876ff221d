"""A virtual clock for one thread, paced against real time, that can be stopped.

The page's live session runs on a thread of the page's server. `install()`
puts the clock in the place of `time.time` and `time.sleep` for the thread
that enters it; every other thread (the server's) keeps the real clock. On
that thread a sleep advances the virtual clock, and takes real time
according to `speed`:

* `FULL`: none at all, as the demo plays;
* a number k > 0: k virtual seconds per real second (1 is real time);
* `PAUSED` (0): the sleep waits until the speed changes or the clock stops.

`step()` runs a paused clock at full speed until `spin_settled()` is
called (the table settled its next spin), then pauses it again. `stop()`
ends every sleep at once, now and later, so that the session reaches its
next host operation without delay. Speed changes take effect inside a sleep
already under way.
"""

import contextlib
import threading
import time

FULL = None
PAUSED = 0


class PacedClock:
    def __init__(self, speed=FULL, start=None):
        check_speed(speed)
        self.now = float(time.time() if start is None else start)
        self.slept = 0.0
        self.sleeping = 0  # sleeps under way (0 or 1: one thread sleeps on it)
        self._speed = speed
        self._stepping = False
        self._stopped = False
        self._changed = threading.Condition()

    @property
    def speed(self):
        return self._speed

    @property
    def stopped(self):
        return self._stopped

    def time(self):
        return self.now

    # Called first by every sleep of the owner thread (it may raise, as a
    # host whose window closed fails its next operation).
    before_sleep = staticmethod(lambda: None)

    def sleep(self, seconds):
        self.before_sleep()
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        until = self.now + seconds
        with self._changed:
            self.sleeping += 1
            try:
                while self.now < until:
                    if self._stopped or self._speed is FULL:
                        self.now = until
                        break
                    if self._speed == PAUSED:
                        self._changed.wait()
                        continue
                    speed = self._speed
                    began = time.monotonic()
                    self._changed.wait((until - self.now) / speed)
                    self.now = min(until, self.now + (time.monotonic() - began) * speed)
            finally:
                self.sleeping -= 1
        self.slept += seconds

    def set_speed(self, speed):
        check_speed(speed)
        with self._changed:
            self._speed = speed
            self._stepping = False
            self._changed.notify_all()

    def step(self):
        """From a pause: plays until the next settled spin, then pauses again."""
        with self._changed:
            self._speed = FULL
            self._stepping = True
            self._changed.notify_all()

    def spin_settled(self):
        """Ends a step: True when this paused the clock."""
        with self._changed:
            if not self._stepping:
                return False
            self._stepping = False
            self._speed = PAUSED
            return True

    def stop(self):
        with self._changed:
            self._stopped = True
            self._changed.notify_all()

    @contextlib.contextmanager
    def install(self):
        """The clock for the calling thread, the real one for every other."""
        owner = threading.get_ident()
        real_time, real_sleep = time.time, time.sleep

        def clock_time():
            return self.time() if threading.get_ident() == owner else real_time()

        def clock_sleep(seconds):
            if threading.get_ident() == owner:
                return self.sleep(seconds)
            return real_sleep(seconds)

        time.time, time.sleep = clock_time, clock_sleep
        try:
            yield self
        finally:
            time.time, time.sleep = real_time, real_sleep


def check_speed(speed):
    if speed is not FULL and (isinstance(speed, bool) or not isinstance(speed, (int, float))
                              or not speed >= 0 or speed == float("inf")):
        raise ValueError(f"a clock speed is FULL, PAUSED or a finite number above 0, not {speed!r}")

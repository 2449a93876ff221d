"""A virtual clock for running a live session at full speed.

`install()` puts the clock in the place of `time.time` and `time.sleep` for
as long as the `with` block lasts: a sleep advances the clock at once
instead of blocking, so a session of a hundred spins (at 30 seconds each)
takes a moment of real time. Everything that reads the time module's
functions when it calls them (the strategy module, the virtual table) sees
the same clock.
"""

import contextlib
import time


class VirtualClock:
    def __init__(self, start=None):
        self.now = float(time.time() if start is None else start)
        self.slept = 0.0

    def time(self):
        return self.now

    def sleep(self, seconds):
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self.now += seconds
        self.slept += seconds

    @contextlib.contextmanager
    def install(self):
        saved = time.time, time.sleep
        time.time, time.sleep = self.time, self.sleep
        try:
            yield self
        finally:
            time.time, time.sleep = saved

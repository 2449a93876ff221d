"""Pressing Ctrl+C in a test, on POSIX and on Windows alike.

A press is a real SIGINT: its C handler marks it for the main thread, which
runs the Python handler (the interpreter's own Ctrl+C handler unless the
test put another in place) at its next look at pending signals, as it does
for a user's Ctrl+C.

- `after_processor_time(seconds)` presses once, when the process has spent
  `seconds` more of processor time: the call under test is under way by
  then whatever the machine's speed, and a call that never ends on its own
  cannot have ended. With interval timers (POSIX) a SIGPROF timer raises
  SIGINT; Windows has none, and its console raises Ctrl+C from a thread of
  its own, so a thread here waits for the processor time and raises it.
- `start(script, ...)` starts a Python script in a child process that
  `press(child)` sends Ctrl+C. On POSIX that is SIGINT sent to it. On
  Windows a console's Ctrl+C reaches every process of the console, this
  one too, so the child runs its script through a launcher whose thread
  raises SIGINT for each byte on a pipe of its own. Not its standard input:
  I/O on a handle opened for synchronous use is serialised, so a thread
  blocked reading stdin holds up every other call on it (the child's
  import of numpy waited for that read to end).
"""

import contextlib
import os
import signal
import subprocess
import sys
import threading
import time
import weakref

WINDOWS = sys.platform == "win32"

# Run with `python -c LAUNCHER HANDLE SCRIPT ARGS...`: the script as `python
# SCRIPT ARGS...` runs it, with a thread that raises SIGINT for each byte read
# from the inherited pipe HANDLE (a raw read: no buffered object whose lock a
# daemon thread would hold at the interpreter's shutdown).
LAUNCHER = """\
import msvcrt, os, runpy, signal, sys, threading
def ctrl_c(fd):
    while os.read(fd, 1):
        signal.raise_signal(signal.SIGINT)
pipe = msvcrt.open_osfhandle(int(sys.argv[1]), os.O_RDONLY)
threading.Thread(target=ctrl_c, args=(pipe,), name="Ctrl+C", daemon=True).start()
sys.argv = sys.argv[2:]
sys.path[0] = os.path.dirname(os.path.abspath(sys.argv[0]))
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def arm(seconds):
    """Presses Ctrl+C once the process has spent `seconds` more of processor
    time; returns the function that disarms it (and joins its thread)."""
    raise_sigint = lambda *_: signal.raise_signal(signal.SIGINT)  # noqa: E731
    if hasattr(signal, "setitimer"):
        old = signal.signal(signal.SIGPROF, raise_sigint)
        signal.setitimer(signal.ITIMER_PROF, seconds)

        def disarm():
            signal.setitimer(signal.ITIMER_PROF, 0)
            signal.signal(signal.SIGPROF, old)
        return disarm

    stop = threading.Event()
    due = time.process_time() + seconds

    def watch():
        while not stop.wait(0.001):
            if time.process_time() >= due:
                raise_sigint()
                return
    watcher = threading.Thread(target=watch, name="Ctrl+C", daemon=True)
    watcher.start()

    def disarm():
        stop.set()
        watcher.join()
    return disarm


@contextlib.contextmanager
def after_processor_time(seconds):
    disarm = arm(seconds)
    try:
        yield
    finally:
        disarm()


def start(script, *args, python_options=(), **popen):
    """subprocess.Popen of `python [python_options] script args` that
    press() can send Ctrl+C; `popen` goes on to Popen."""
    if not WINDOWS:
        return subprocess.Popen([sys.executable, *python_options, script, *args], **popen)
    import msvcrt

    read, write = os.pipe()
    try:
        handle = msvcrt.get_osfhandle(read)
        os.set_handle_inheritable(handle, True)
        child = subprocess.Popen(
            [sys.executable, *python_options, "-c", LAUNCHER, str(handle), script, *args],
            startupinfo=subprocess.STARTUPINFO(lpAttributeList={"handle_list": [handle]}),
            **popen)
    except BaseException:
        os.close(write)
        raise
    finally:
        os.close(read)
    child.ctrl_c_pipe = write
    weakref.finalize(child, os.close, write)
    return child


def press(child):
    """Ctrl+C in a child of start() (nothing if it has ended)."""
    if not WINDOWS:
        child.send_signal(signal.SIGINT)
        return
    with contextlib.suppress(OSError):  # it has ended, and its pipe with it
        os.write(child.ctrl_c_pipe, b"\n")

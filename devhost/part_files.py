"""Files written whole: a file is written under a partial name that holds
the writer's process id, then renamed over its own in one step.

A writer that fails removes its partial file; one that is killed cannot,
so `remove_leftovers(folder)`, called as a run starts to write into a
folder, removes the partial files of processes that no longer run (those of
another run still writing there are left alone).
"""

import contextlib
import os
import re
import sys

LEFTOVER = re.compile(r".+\.(\d+)\.part")


def partial_path(path):
    return f"{path}.{os.getpid()}.part"


@contextlib.contextmanager
def written_whole(path):
    """Yields the partial path to write; renames it over `path` at the end,
    or removes it when the block fails."""
    partial = partial_path(path)
    try:
        yield partial
        os.replace(partial, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(partial)
        raise


def running(pid):
    if pid == os.getpid():
        return True
    if sys.platform == "win32":
        import ctypes
        synchronize, timeout = 0x00100000, 0x102
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        handle = kernel32.OpenProcess(synchronize, False, pid)
        if not handle:
            return ctypes.get_last_error() == 5  # access denied: it runs, as another user's
        try:
            return kernel32.WaitForSingleObject(handle, 0) == timeout
        finally:
            kernel32.CloseHandle(handle)
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_leftovers(folder):
    """Removes the partial files in `folder` whose writer no longer runs."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        found = LEFTOVER.fullmatch(name)
        if found and not running(int(found.group(1))):
            with contextlib.suppress(OSError):
                os.remove(os.path.join(folder, name))

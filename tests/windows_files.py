"""Windows' file semantics for the tests: stood in for on other systems, the
system's own on Windows, behind one surface.

`WindowsFiles` is the one for this platform.

The stand-ins (`StandInWindowsFiles`) replace the interpreter services that
the modules look up at each call (io.open and builtins.open, os.replace,
os.remove, time.sleep):

- text mode writes every "\\n" as "\\r\\n" and uses the ANSI code page
  (cp1252) when no encoding is named;
- a file that is open, in this process or held by "another program" (a name
  in `held`), can be neither removed nor replaced: removing it, or renaming
  it away, is a sharing violation (WinError 32); renaming another file over
  it is refused as access denied (WinError 5), as the file system refuses a
  rename that replaces an open file;
- a replacement of or by a name in `denied` is refused with access denied
  (WinError 5), as Windows refuses it while another program (a virus
  scanner, an indexer) has the file open without delete sharing, or for
  good in a folder that gives no right to delete;
- a read-only file (no write bit in its mode) cannot be opened for writing
  (errno 13) nor replaced or removed (WinError 5), whoever asks;
- time.sleep waits for nothing: each call is recorded, and `on_sleep` may
  change the world (let a held file go) the way another program would while
  the caller waits.

On Windows (`SystemWindowsFiles`) the files are the system's: a name added to
`held` is opened by a second process, which keeps it open until the name is
let go, and os.replace and os.remove are only watched for the refusals they
raise. time.sleep is recorded as above.

Importable in a fresh interpreter too, so that a run at import can be made
under it (see `install_code`)."""

import builtins
import collections
import io
import os
import stat
import subprocess
import sys
import time

ANSI_CODE_PAGE = "cp1252"
SHARING_VIOLATION = 32
ACCESS_DENIED = 5
WINDOWS_TEXT = {  # the system's own texts for these errors
    SHARING_VIOLATION: "The process cannot access the file because it is being used by "
                       "another process",
    ACCESS_DENIED: "Access is denied",
}


def _key(path):
    return os.path.normcase(os.path.realpath(os.fsdecode(path)))


class _TrackedFile:
    """A file object that tells its owner when it is closed."""

    def __init__(self, file, owner, key):
        self._file = file
        self._owner = owner
        self._key = key
        self._open = True

    def close(self):
        try:
            self._file.close()
        finally:
            if self._open:
                self._open = False
                self._owner.open_files[self._key] -= 1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __iter__(self):
        return iter(self._file)

    def __getattr__(self, name):
        return getattr(self._file, name)


class StandInWindowsFiles:
    def __init__(self):
        self.open_files = collections.Counter()
        self.held = set()
        self.denied = set()
        self.sleeps = []
        self.on_sleep = None
        self.refusals = []  # (operation, path) of every sharing violation or access denied
        self._stock = {}

    # -- the stand-ins

    def open(self, file, mode="r", buffering=-1, encoding=None, errors=None, newline=None,
             closefd=True, opener=None):
        if "b" not in mode:
            encoding = encoding or ANSI_CODE_PAGE
            if newline is None and any(c in mode for c in "wax+"):
                newline = "\r\n"
        if not isinstance(file, int) and any(c in mode for c in "wax+") and _read_only(file):
            raise PermissionError(13, "Permission denied", file)
        stock_open = self._stock["open"]
        f = stock_open(file, mode, buffering, encoding, errors, newline, closefd, opener)
        if isinstance(file, int):
            return f
        key = _key(file)
        self.open_files[key] += 1
        return _TrackedFile(f, self, key)

    def in_use(self, path):
        key = _key(path)
        return key in self.held or self.open_files[key] > 0

    def _refuse(self, operation, path, other=None, winerror=SHARING_VIOLATION):
        self.refusals.append((operation, os.fsdecode(path)))
        error = PermissionError(13, WINDOWS_TEXT[winerror], path, winerror, other)
        error.winerror = winerror  # set on Windows only by the constructor
        raise error

    def _denied(self, *paths):
        return any(_key(p) in self.denied or _read_only(p) for p in paths)

    def replace(self, src, dst, **kwargs):
        # The source must be opened for removal, which a handle on it that
        # does not share removal refuses (a sharing violation); a rename over
        # a destination that is open anywhere is refused by the file system
        # itself, as access denied.
        if self.in_use(src):
            self._refuse("replace", src, dst)
        if self.in_use(dst) or self._denied(src, dst):
            self._refuse("replace", src, dst, ACCESS_DENIED)
        return self._stock["replace"](src, dst, **kwargs)

    def remove(self, path, **kwargs):
        if self.in_use(path):
            self._refuse("remove", path)
        if self._denied(path):
            self._refuse("remove", path, winerror=ACCESS_DENIED)
        return self._stock["remove"](path, **kwargs)

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        if self.on_sleep is not None:
            self.on_sleep(len(self.sleeps))

    # -- putting them in place

    def install(self, setattr_=setattr):
        """Puts the stand-ins in place with `setattr_` (monkeypatch.setattr in
        a test, plain setattr in a fresh interpreter)."""
        self._stock = {"open": io.open, "replace": os.replace, "remove": os.remove}
        setattr_(io, "open", self.open)
        setattr_(builtins, "open", self.open)
        setattr_(os, "replace", self.replace)
        setattr_(os, "remove", self.remove)
        setattr_(time, "sleep", self.sleep)
        return self


class _Holder:
    """Another program that holds a file open, as an editor or a virus
    scanner would: a second interpreter with the file open for reading (the
    C runtime shares it for reading and writing, not for removal)."""

    CODE = ("import sys\n"
            "f = open(sys.argv[1], 'rb')\n"
            "print('held', flush=True)\n"
            "sys.stdin.read()\n")

    def __init__(self, path):
        self.process = subprocess.Popen([sys.executable, "-c", self.CODE, path],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        said = self.process.stdout.readline()  # the file is open once it says so
        if said != "held\n":
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"the holder of {path} did not start: {said!r}")

    def release(self):
        """Returns once the holder has ended and so let the file go."""
        self.process.stdin.close()
        self.process.wait(timeout=120)
        self.process.stdout.close()


class HeldBySecondProcess:
    """The names held by other programs: a set whose members are held open
    by a second process each, for as long as they are in it."""

    def __init__(self):
        self._holders = {}

    def add(self, path):
        if path not in self._holders:
            self._holders[path] = _Holder(path)

    def update(self, paths):
        for path in paths:
            self.add(path)

    def discard(self, path):
        holder = self._holders.pop(path, None)
        if holder is not None:
            holder.release()

    def clear(self):
        for path in list(self._holders):
            self.discard(path)

    def __contains__(self, path):
        return path in self._holders

    def __iter__(self):
        return iter(list(self._holders))

    def __len__(self):
        return len(self._holders)


class SystemWindowsFiles:
    """Windows' own file semantics, with the stand-ins' surface."""

    def __init__(self):
        self.held = HeldBySecondProcess()
        self.sleeps = []
        self.on_sleep = None
        self.refusals = []  # (operation, path) of every sharing violation
        self.open = io.open
        self._stock = {}

    def in_use(self, path):
        """Whether a handle on the file keeps it from being renamed (Windows
        renames no file that another handle has open without sharing delete
        access, as the C runtime opens files)."""
        path = os.fsdecode(path)
        probe = path + ".in-use-probe"
        try:
            self._stock.get("replace", os.replace)(path, probe)
        except PermissionError:
            return True
        self._stock.get("replace", os.replace)(probe, path)
        return False

    def _watched(self, operation, call, path, *args, **kwargs):
        try:
            return call(path, *args, **kwargs)
        except PermissionError as refusal:
            if getattr(refusal, "winerror", None) in (SHARING_VIOLATION, ACCESS_DENIED):
                self.refusals.append((operation, os.fsdecode(path)))
            raise

    def replace(self, src, dst, **kwargs):
        return self._watched("replace", self._stock["replace"], src, dst, **kwargs)

    def remove(self, path, **kwargs):
        return self._watched("remove", self._stock["remove"], path, **kwargs)

    sleep = StandInWindowsFiles.sleep

    def install(self, setattr_=setattr):
        self._stock = {"replace": os.replace, "remove": os.remove}
        self.open = io.open
        setattr_(os, "replace", self.replace)
        setattr_(os, "remove", self.remove)
        setattr_(time, "sleep", self.sleep)
        return self


WindowsFiles = SystemWindowsFiles if sys.platform == "win32" else StandInWindowsFiles


def windows_error(error):
    """The Windows error code of a refusal: the system's on Windows, the one
    a stand-in's text stands for elsewhere (POSIX keeps no winerror)."""
    code = getattr(error, "winerror", None)
    if code is not None:
        return code
    return next((c for c, text in WINDOWS_TEXT.items() if text == error.strerror), None)



def _read_only(path):
    try:
        return not os.stat(path).st_mode & stat.S_IWRITE
    except (OSError, TypeError, ValueError):
        return False

def install_code(held=()):
    """Python code that puts this platform's WindowsFiles in place in a fresh
    interpreter, with the given names held open by another program (on
    Windows, holders that end with that interpreter)."""
    here = os.path.dirname(os.path.abspath(__file__))
    return (f"import sys\nsys.path.insert(0, {here!r})\nimport windows_files\n"
            f"WINDOWS = windows_files.WindowsFiles().install()\n"
            f"WINDOWS.held.update(windows_files._key(p) for p in {list(held)!r})\n")


def crlf(data):
    """Bytes with every line end, "\\r\\n", lone "\\r" or "\\n", made "\\r\\n"."""
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")

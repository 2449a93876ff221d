"""Windows' file semantics, stood in for through the interpreter services that
the modules look up at each call (io.open and builtins.open, os.replace,
os.remove, time.sleep):

- text mode writes every "\\n" as "\\r\\n" and uses the ANSI code page
  (cp1252) when no encoding is named;
- a file that is open, in this process or held by "another program" (a name
  in `held`), can be neither removed nor replaced, and the refusal is the
  PermissionError of a sharing violation (WinError 32);
- a replacement of or by a name in `denied` is refused with access denied
  (WinError 5), as Windows refuses it while another program (a virus
  scanner, an indexer) has the file open without delete sharing, or for
  good in a folder that gives no right to delete;
- a read-only file (no write bit in its mode) cannot be opened for writing
  (errno 13) nor replaced or removed (WinError 5), whoever asks;
- time.sleep waits for nothing: each call is recorded, and `on_sleep` may
  change the world (let a held file go) the way another program would while
  the caller waits.

Importable in a fresh interpreter too, so that a run at import can be made
under it (see `install_code`)."""

import builtins
import collections
import io
import os
import stat
import time

ANSI_CODE_PAGE = "cp1252"
ACCESS_DENIED = 5
SHARING_VIOLATION = 32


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


class WindowsFiles:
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

    def _in_use(self, path):
        key = _key(path)
        return key in self.held or self.open_files[key] > 0

    def _refuse(self, operation, path, other=None, winerror=SHARING_VIOLATION):
        self.refusals.append((operation, os.fsdecode(path)))
        text = ("Access is denied" if winerror == ACCESS_DENIED else
                "The process cannot access the file because it is being used by another process")
        error = PermissionError(13, text, path, winerror, other)
        error.winerror = winerror  # set on Windows only by the constructor
        raise error

    def _denied(self, *paths):
        return any(_key(p) in self.denied or _read_only(p) for p in paths)

    def replace(self, src, dst, **kwargs):
        if self._in_use(src) or self._in_use(dst):
            self._refuse("replace", src, dst)
        if self._denied(src, dst):
            self._refuse("replace", src, dst, ACCESS_DENIED)
        return self._stock["replace"](src, dst, **kwargs)

    def remove(self, path, **kwargs):
        if self._in_use(path):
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


def _read_only(path):
    try:
        return not os.stat(path).st_mode & stat.S_IWRITE
    except (OSError, TypeError, ValueError):
        return False


def install_code(held=()):
    """Python code that installs the stand-ins in a fresh interpreter (with
    the given names held open by another program)."""
    here = os.path.dirname(os.path.abspath(__file__))
    return (f"import sys\nsys.path.insert(0, {here!r})\nimport windows_files\n"
            f"WINDOWS = windows_files.WindowsFiles().install()\n"
            f"WINDOWS.held.update(windows_files._key(p) for p in {list(held)!r})\n")


def crlf(data):
    """Bytes with every line end, "\\r\\n", lone "\\r" or "\\n", made "\\r\\n"."""
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")

"""Files dated long ago, as the host's own files are (installed long before
the installer runs). A file that changed moments ago is one the installer
waits on, a pause at least, since its writer may be between two writes; so
a test that is not about that dates back the files it writes."""

import os
import pathlib

LONG_AGO_NS = 1_000_000_000 * 10**9  # September 2001


def date_back(*paths):
    for path in paths:
        os.utime(path, ns=(LONG_AGO_NS, LONG_AGO_NS))


def write_old(path, data):
    """Writes `data` to `path` (bytes as they are, a text as Path.write_text
    writes it), dated long ago; the path."""
    path = pathlib.Path(path)
    if isinstance(data, bytes):
        path.write_bytes(data)
    else:
        path.write_text(data)
    date_back(path)
    return path

"""Debian's chromium for the browser tests: where it is, and the environment it runs in."""

import os
import shutil
import sys

import pytest

# The sanitizer suite preloads its runtime for the interpreter (and so for the
# programs the tests start with it); the browser, and what drives it, are no part of it.
SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")


def chromium():
    if sys.platform == "win32":
        pytest.skip("Debian's chromium: the browser tests run on Linux")
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    pytest.fail("the browser tests need Debian's chromium (apt-get install chromium; .ci/run "
                "installs it when it is missing)")


def browser_environment():
    """This process's environment without the sanitizer runtime."""
    return {k: v for k, v in os.environ.items() if k not in SANITIZER_VARIABLES}

import importlib
import sys

import pytest

from installer_support import MODULE, import_from, make_folder


@pytest.fixture(scope="session")
def installer(tmp_path_factory):
    """The installer module imported into the test process. Its run at import
    is pointed at an empty bundle folder, so it finds nothing to patch."""
    folder = tmp_path_factory.mktemp("empty_bundle")
    sys._MEIPASS = str(folder)
    try:
        return importlib.import_module(MODULE)
    finally:
        del sys._MEIPASS


@pytest.fixture(scope="session")
def patched_front_end(tmp_path_factory):
    """The host's page and script as one run at import leaves them (the folder
    also holds the module copy that patched them)."""
    folder = make_folder(tmp_path_factory.mktemp("patched"))
    done = import_from(folder)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    return folder

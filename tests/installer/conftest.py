import importlib
import sys

import pytest

from installer_support import MODULE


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

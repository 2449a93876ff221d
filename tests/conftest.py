import os
import sys

import pytest

# The recording stand-ins of the host's modules take their place for the
# whole test run: Quorvex binds them when it is first imported.
STANDINS = os.path.join(os.path.dirname(__file__), "standins")
sys.path.insert(0, STANDINS)
sys.path.insert(0, os.path.dirname(__file__))

import recorder  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def installer_state(tmp_path_factory):
    """The installer's own per-user folder (its locks and journals) for the
    whole run, in a folder of the run's own; the child interpreters that the
    tests start inherit it."""
    folder = str(tmp_path_factory.mktemp("installer_state"))
    saved = {name: os.environ.get(name) for name in ("XDG_STATE_HOME", "LOCALAPPDATA")}
    os.environ["XDG_STATE_HOME"] = os.environ["LOCALAPPDATA"] = folder
    yield os.path.join(folder, "Add_strategy_Quorvex")
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


@pytest.fixture
def host():
    """The stand-ins' call log and answer script, empty for each test."""
    recorder.reset()
    yield recorder
    recorder.reset()

import os
import signal
import sys

import pytest
from hypothesis import settings

# The recording stand-ins of the host's modules take their place for the
# whole test run: Quorvex binds them when it is first imported.
STANDINS = os.path.join(os.path.dirname(__file__), "standins")
sys.path.insert(0, STANDINS)
sys.path.insert(0, os.path.dirname(__file__))

import recorder  # noqa: E402

# A run started where SIGINT is ignored (in the background of a shell
# without job control, as CI starts its parts side by side) would hand that
# on to every process it starts, and their Ctrl+C would press nothing: the
# run takes the interpreter's own handler, as one started from a terminal
# has it, so its children start with Ctrl+C as a user's terminal gives it.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

# Wine's CreateProcess now and then fails with its internal error 1359 on a
# loaded machine, before any child exists: such a start says nothing of the
# code under test, so every process the run starts is tried again, a few
# times, at that one error.
WINE_INTERNAL_ERROR = 1359

if sys.platform == "win32":
    import _winapi

    def _create_process(*args, _create=_winapi.CreateProcess):
        for attempt in range(3):
            try:
                return _create(*args)
            except OSError as error:
                if getattr(error, "winerror", None) != WINE_INTERNAL_ERROR or attempt == 2:
                    raise

    _winapi.CreateProcess = _create_process

# Under CI the property tests draw the same examples on every run and keep
# none between runs, so a verdict never depends on the draw; a deadline is
# no verdict there either (a loaded machine is no fault). Elsewhere, and in
# the long hostile-input run, they keep exploring new examples.
settings.register_profile("ci", derandomize=True, database=None, deadline=None)
if os.environ.get("CI") and "QUORVEX_FUZZ_SCALE" not in os.environ:
    settings.load_profile("ci")


STATE_VARIABLES = ("XDG_STATE_HOME", "LOCALAPPDATA")


def use_installer_state(folder):
    """Points the installer's own per-user folder (its locks)
    into `folder`, for this process and the child interpreters it starts."""
    for name in STATE_VARIABLES:
        os.environ[name] = str(folder)
    return os.path.join(str(folder), "Add_strategy_Quorvex")


@pytest.fixture(scope="session", autouse=True)
def installer_state_of_the_run(tmp_path_factory):
    """The installer's own folder for the whole run, in a folder of the run's own."""
    saved = {name: os.environ.get(name) for name in STATE_VARIABLES}
    yield use_installer_state(tmp_path_factory.mktemp("installer_state"))
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


@pytest.fixture
def installer_state(tmp_path_factory, installer_state_of_the_run):
    """A fresh installer's own folder for one test (made when first used)."""
    yield use_installer_state(tmp_path_factory.mktemp("installer_state"))
    use_installer_state(os.path.dirname(installer_state_of_the_run))


@pytest.fixture
def host():
    """The stand-ins' call log and answer script, empty for each test."""
    recorder.reset()
    yield recorder
    recorder.reset()

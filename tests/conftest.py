import os
import sys

import pytest

# The recording stand-ins of the host's modules take their place for the
# whole test run: Quorvex binds them when it is first imported.
STANDINS = os.path.join(os.path.dirname(__file__), "standins")
sys.path.insert(0, STANDINS)
sys.path.insert(0, os.path.dirname(__file__))

import recorder  # noqa: E402


@pytest.fixture
def host():
    """The stand-ins' call log and answer script, empty for each test."""
    recorder.reset()
    yield recorder
    recorder.reset()

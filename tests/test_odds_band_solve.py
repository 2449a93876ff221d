"""The native band solve of the roots' system (quorvex_odds._chain.solve_band):
the same visits as SuperLU, its arguments refused with one line rather than
read out of bounds, a singular factor reported, and the interpreter lock let
go during the solve while the band stays pinned against resizing."""

import sys
import threading

import numpy as np
import pytest

import quorvex_odds
from quorvex_odds import _chain, solve
from turn_support import GENEROUS, deadline


def system(amounts, band_limit=quorvex_odds.BAND_LIMIT):
    return _chain.build_system(*amounts, None, quorvex_odds.STATE_LIMIT, band_limit)


SMALL = (1, 1000, 50, 500)
WIDE = (1, 1000, 1000, 1000)  # 972 roots, 182 rows below the diagonal


@pytest.mark.parametrize("amounts", [SMALL, WIDE])
def test_band_visits_are_superlus(amounts):
    banded, sparse = system(amounts), system(amounts, band_limit=0)
    assert "band" in banded and "band" not in sparse
    np.testing.assert_allclose(solve.band_visits(banded), solve.sparse_visits(sparse), rtol=1e-13, atol=0)


def test_a_singular_band_is_reported_not_solved():
    visits, info = _chain.solve_band(bytearray(8 * 3), 0, 0, 0)  # three zeros on the diagonal
    assert info == 1 and len(visits) == 24


OK = {"band": bytearray(8 * 4 * 2), "lower": 1, "upper": 1, "start": 0}  # 4 rows, 2 roots


@pytest.mark.parametrize("change, error, words", [
    ({"band": bytes(64)}, TypeError, "band must be a bytearray, not bytes"),
    ({"band": memoryview(bytearray(64))}, TypeError, "not memoryview"),
    ({"band": bytearray()}, ValueError, "band holds 0 bytes"),
    ({"band": bytearray(65)}, ValueError, "band holds 65 bytes"),
    ({"band": bytearray(8 * 4 * 2 + 8)}, ValueError, "32 bytes per root"),
    ({"lower": -1}, ValueError, "lower must be an int from 0"),
    ({"upper": 2**40}, ValueError, "upper must be an int from 0"),
    ({"lower": True}, ValueError, "lower must be an int from 0"),
    ({"upper": 1.0}, ValueError, "upper must be an int from 0"),
    ({"start": 2}, ValueError, "start below the roots"),
    ({"start": -1}, ValueError, "start must be an int from 0"),
])
def test_bad_arguments_are_refused(change, error, words):
    arguments = {**OK, **change}
    with pytest.raises(error) as raised:
        _chain.solve_band(arguments["band"], arguments["lower"], arguments["upper"], arguments["start"])
    assert words in str(raised.value) and "\n" not in str(raised.value)


def test_other_threads_run_during_the_solve_and_cannot_resize_the_band():
    """Another thread sees, at a turn of its own, the solve's two extra
    references to the band (the call's argument and its buffer export): it
    ran while the call was inside the solve. It then tries to resize the
    band, which the export must refuse. Solves are repeated until that turn
    comes; the outer time-out fails the test if it never does."""
    template = system(WIDE)
    current, idle, seen = [None], [sys.maxsize], {}
    stop = threading.Event()

    def references():
        return sys.getrefcount(current[0])

    def watch():
        while not stop.is_set() and not seen:
            if references() >= idle[0] + 2:
                try:
                    current[0].append(0)
                    seen["resized"] = True
                except BufferError:
                    seen["refused"] = True
            stop.wait(0)

    watcher = threading.Thread(target=watch, name="band watcher", daemon=True)
    watcher.start()
    try:
        with deadline():
            while not seen:
                band = bytearray(template["band"])
                current[0] = band
                idle[0] = references()
                _, info = _chain.solve_band(band, template["lower"], template["upper"], template["start"])
                idle[0] = sys.maxsize
                assert info == 0
    finally:
        stop.set()
        watcher.join(GENEROUS)
    assert not watcher.is_alive()
    assert seen == {"refused": True}

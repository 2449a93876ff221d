"""The native band solve of the roots' system (quorvex_odds._chain.solve_band):
the same visits as SuperLU, a band solved once and by one call, its
arguments refused with one line, and the interpreter lock let go during the
solve."""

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


def test_a_band_is_solved_once():
    s = system(SMALL)
    visits, info = _chain.solve_band(s["band"], s["start"])
    assert info == 0 and len(visits) == 8 * s["roots"]
    with pytest.raises(ValueError, match="solved already"):
        _chain.solve_band(s["band"], s["start"])
    assert len(s["band"]) == (2 * s["lower"] + s["upper"] + 1) * s["roots"]  # its size stays readable


@pytest.mark.parametrize("band, start, error, words", [
    (bytearray(64), 0, TypeError, "band must be a Band of build_system, not bytearray"),
    (None, 0, TypeError, "not NoneType"),
    ("band", -1, ValueError, "start must be an int from 0 to 246"),
    ("band", 247, ValueError, "start must be an int from 0 to 246, not 247"),
    ("band", 2**70, ValueError, "start must be an int from 0"),
    ("band", 1.0, ValueError, "start must be an int from 0"),
    ("band", True, ValueError, "start must be an int from 0"),
])
def test_bad_arguments_are_refused(band, start, error, words):
    band = system(SMALL)["band"] if band == "band" else band
    with pytest.raises(error) as raised:
        _chain.solve_band(band, start)
    assert words in str(raised.value) and "\n" not in str(raised.value)


def test_a_band_is_made_only_by_build_system():
    with pytest.raises(TypeError):
        _chain.Band()


def test_other_threads_run_during_the_solve():
    """Another thread sees, at a turn of its own, the solve's reference to
    the band (the call's argument): it ran while the call was inside
    solve_band, which lets go of the lock for LAPACK's solve and for freeing
    the storage and gives no turns otherwise. Its own solve of that band is
    refused, since the running solve owns the storage. Solves are repeated
    until that turn comes; the outer time-out fails the test if it never
    does."""
    current, idle, seen = [None], [sys.maxsize], []
    stop = threading.Event()

    def references():
        return sys.getrefcount(current[0])

    def watch():
        while not stop.is_set() and not seen:
            if references() >= idle[0] + 1:
                try:
                    _chain.solve_band(current[0], 0)
                    seen.append("solved it too")
                except ValueError as refused:
                    seen.append(str(refused))
            stop.wait(0)

    watcher = threading.Thread(target=watch, name="band watcher", daemon=True)
    watcher.start()
    try:
        with deadline():
            while not seen:
                s = system(WIDE)
                band = s["band"]
                current[0] = band
                idle[0] = references()
                _, info = _chain.solve_band(band, s["start"])
                idle[0] = sys.maxsize
                assert info == 0
    finally:
        stop.set()
        watcher.join(GENEROUS)
    assert not watcher.is_alive()
    assert len(seen) == 1 and "solved already" in seen[0]


# A capsule keeps pointers to its name and its target, not copies: both stay alive here.
KEPT = []


def capsule(name):
    """A capsule named `name`, holding an address that is never called."""
    import ctypes
    new = ctypes.pythonapi.PyCapsule_New
    new.restype, new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    target, text = ctypes.c_int(), ctypes.create_string_buffer(name.encode())
    KEPT.append((target, text))
    return new(ctypes.addressof(target), ctypes.addressof(text), None)


@pytest.mark.parametrize("exported, words", [
    ({}, "exports no dgbsv"),
    ({"dgbsv": "not a capsule"}, "exports no dgbsv"),
    ({"dgbsv": lambda: capsule("void (long *, long *, long *, long *, double *, long *, long *, double *, "
                               "long *, long *)")}, "not with the 32-bit ints and doubles"),
    ({"dgbsv": lambda: capsule("void (int *, int *, int *, int *, float *, int *, int *, float *, int *, "
                               "int *)")}, "not with the 32-bit ints and doubles"),
    ({"dgbsv": lambda: capsule("void (int *, int *, int *, int *, double *, int *, int *, double *, int *)")},
     "not with the 32-bit ints and doubles"),
])
def test_a_lapack_of_another_declaration_is_refused(monkeypatch, exported, words):
    import scipy.linalg.cython_lapack as lapack
    exported = {name: value() if callable(value) else value for name, value in exported.items()}
    monkeypatch.setattr(lapack, "__pyx_capi__", exported)
    s = system(SMALL)
    with pytest.raises(ImportError, match=words):
        _chain.solve_band(s["band"], s["start"])

"""A host ends another thread's long native call the way it ends a thread's
Python code: with an asynchronous exception (PyThreadState_SetAsyncExc).
The interpreter raises one between bytecodes; a native call, which runs
none for minutes, raises it at its next look at the signals."""

import ctypes
import threading

import pytest

import exit_during_call

PATIENCE = 60.0


class Ended(Exception):
    """The host's asynchronous exception."""


def raise_in(thread, kind):
    return ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(thread.ident),
                                                      ctypes.py_object(kind))


@pytest.mark.parametrize("name", ["estimate", "endless", "optimal", "odds", "light_table_wait"])
def test_the_hosts_asynchronous_exception_ends_the_call(name, monkeypatch):
    if name == "light_table_wait":
        monkeypatch.setattr("time.sleep", lambda seconds: None)  # the wait's pauses, instant
    exit_during_call.begun.clear()
    call = exit_during_call.CALLS[name]()
    outcome = []

    def run():
        try:
            call()
        except Ended:
            outcome.append("ended")
        except BaseException as error:  # noqa: BLE001 (the test reports it)
            outcome.append(error)
        else:
            outcome.append("returned")
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    try:
        assert exit_during_call.begun.wait(PATIENCE), "the call never began"
        assert raise_in(thread, Ended) == 1
        thread.join(PATIENCE)
    finally:
        exit_during_call.recorder.reset()
    assert outcome == ["ended"]

"""The settings hand-off of a live session started with `number` 0.

The front end's form_data.txt lives in APPDATA/Brisquel_Roulette, here a
temporary folder. The session reads it, empties it, and while it found no
document keeps reading until the front end writes the file anew. To write
the file "during" the wait, the tests put a wrapper in the place of the
module's read_data_from_file (the session calls it by name through the
module's namespace) that changes the file before the real read.
"""

import _thread
import codecs
import json
import locale
import os
import threading

import pytest

import Quorvex
from live_support import play, table  # noqa: F401 (table: a fixture)

HIGH = json.dumps({"option_menu_strategy": "Quorvex", "option_menu_quorvex": "Quorvex on High"})
LOW = json.dumps({"option_menu_quorvex": "Quorvex on Low"})


@pytest.fixture
def settings(tmp_path, monkeypatch):
    """The path of form_data.txt under a temporary APPDATA (the folder is not made)."""
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    return tmp_path / "appdata" / "Brisquel_Roulette" / "form_data.txt"


def write(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(content, bytes):
        path.write_bytes(content)
    else:
        path.write_text(content)


@pytest.fixture
def front_end(monkeypatch, settings):
    """Writes the file before chosen reads: front_end({2: text, 3: text}).

    Returns the list of read results (or the error names) in read order.
    """
    real_read = Quorvex.read_data_from_file
    reads = []

    def install(writes):
        def read(path):
            if len(reads) + 1 in writes:
                write(settings, writes[len(reads) + 1])
            try:
                data = real_read(path)
            except Exception as error:
                reads.append(type(error).__name__)
                raise
            reads.append(data)
            return data

        monkeypatch.setattr(Quorvex, "read_data_from_file", read)
        return reads

    return install


def variants_played(host):
    return {args[2] for name, args, _ in host.calls if name == "can_I_bet"}


def one_spin(host):
    host.answers["result_check"] = [0]


@pytest.mark.parametrize("number", [0, 0.0, False])
def test_variant_comes_from_the_file_which_is_emptied(table, settings, number):
    write(settings, HIGH)
    one_spin(table)
    play(number=number, liveStats=False)
    assert variants_played(table) == {"high"}
    assert settings.read_text() == ""


def test_on_windows_the_file_is_emptied_and_let_go(table, settings, monkeypatch):
    """Read in the ANSI code page, then emptied; no file is left open, which
    on Windows would keep the front end from writing it anew."""
    from windows_files import ANSI_CODE_PAGE, WindowsFiles

    settings.parent.mkdir(parents=True)
    settings.write_bytes(HIGH.replace(", ", ",\r\n").encode(ANSI_CODE_PAGE))
    windows = WindowsFiles().install(monkeypatch.setattr)
    one_spin(table)
    play(number=0, liveStats=False)
    assert variants_played(table) == {"high"}
    assert settings.read_bytes() == b""
    assert not windows.in_use(settings)


def test_empty_file_waits_for_the_front_end(table, settings, front_end):
    write(settings, "")
    reads = front_end({4: LOW})
    one_spin(table)
    play(number=0, liveStats=False)
    assert reads == [None, None, None, {"option_menu_quorvex": "Quorvex on Low"}]
    assert variants_played(table) == {"low"}
    assert settings.read_text() == LOW  # the new settings are left as written


TORN = '{"option_menu_quorvex": "Quorvex on High", "name": "Zoë"}'.encode()
# A cut inside a character is a decoding error where the host reads UTF-8;
# a one-byte code page reads it as a cut text.
TORN_ERROR = ("UnicodeDecodeError" if codecs.lookup(locale.getpreferredencoding(False)).name
              == "utf-8" else "JSONDecodeError")


@pytest.mark.parametrize("being_written, error", [
    ('{"option_menu_quorvex": "Quor', "JSONDecodeError"),  # caught half-way
    (" ", "JSONDecodeError"),  # a file of blanks
    ("\n", "JSONDecodeError"),
    (TORN[:TORN.index("ë".encode()) + 1], TORN_ERROR),  # cut inside a character
])
def test_file_caught_while_written_is_read_again(table, settings, front_end, being_written,
                                                 error):
    write(settings, "")
    reads = front_end({2: being_written, 3: HIGH})
    one_spin(table)
    play(number=0, liveStats=False)
    assert reads == [None, error, {"option_menu_strategy": "Quorvex",
                                   "option_menu_quorvex": "Quorvex on High"}]
    assert variants_played(table) == {"high"}
    # the read that found nothing was followed by a pause, through the host's sleep
    assert table.names()[:3] == ["time", "sleep", "is_light"]


@pytest.mark.parametrize("content", ["null", "[1, 2]", "7", '"Quorvex on High"', "true"])
def test_a_document_that_is_not_an_object_keeps_the_session_waiting(table, settings,
                                                                    front_end, content):
    write(settings, content)
    reads = front_end({2: content, 3: HIGH})
    one_spin(table)
    play(number=0, liveStats=False)
    assert len(reads) == 3 and reads[2]["option_menu_quorvex"] == "Quorvex on High"
    assert variants_played(table) == {"high"}


@pytest.mark.parametrize("content", ['{"option_menu_quorvex": "Quor', " "])
def test_first_read_of_a_broken_file_fails(table, settings, content):
    write(settings, content)
    with pytest.raises(json.JSONDecodeError):
        play(number=0)
    assert settings.read_text() == content  # not consumed
    assert table.names() == ["time"]


def test_other_errors_in_the_wait_end_the_session(table, settings, monkeypatch):
    write(settings, "")
    real_read = Quorvex.read_data_from_file

    def vanish(path):
        if os.path.exists(path) and vanish.reads:
            os.remove(path)
        vanish.reads += 1
        return real_read(path)

    vanish.reads = 0
    monkeypatch.setattr(Quorvex, "read_data_from_file", vanish)
    with pytest.raises(FileNotFoundError):
        play(number=0)
    assert table.names() == ["time"]


@pytest.mark.parametrize("content", [
    json.dumps({"option_menu_strategy": "Zephyrine"}),  # no Quorvex option
    json.dumps({"option_menu_quorvex": ""}),
    json.dumps({"option_menu_quorvex": "Zephyrine"}),
])
def test_settings_without_a_variant_end_at_the_number_groups(table, settings, content):
    write(settings, content)
    with pytest.raises(UnboundLocalError, match="winning_numbers_0"):
        play(number=0)
    assert settings.read_text() == ""  # the hand-off ran and consumed the settings
    assert table.names() == ["time"]


def test_missing_folder_is_made_and_the_missing_file_fails(table, settings):
    with pytest.raises(FileNotFoundError):
        play(number=0)
    assert settings.parent.is_dir()
    assert table.names() == ["time"]


def test_missing_appdata_fails_before_the_table(table, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError):
        play(number=0)
    assert table.names() == ["time"]


@pytest.mark.parametrize("number", ["low", "Quorvex on Low", "high"])
def test_given_variant_leaves_the_file_alone(table, settings, front_end, number):
    write(settings, HIGH)
    reads = front_end({})
    one_spin(table)
    play(number=number, liveStats=False)
    assert reads == []
    assert settings.read_text() == HIGH


def test_second_session_waits_for_new_settings(table, settings, front_end):
    write(settings, HIGH)
    one_spin(table)
    play(number=0, liveStats=False)
    assert settings.read_text() == ""

    table.reset()
    reads = front_end({3: LOW})
    one_spin(table)
    play(number=0, liveStats=False)
    assert reads == [None, None, {"option_menu_quorvex": "Quorvex on Low"}]
    assert variants_played(table) == {"low"}


@pytest.mark.parametrize("base_unit, error", [
    (0, ValueError),        # an opening bet of 0: the session would never end
    (0.0001, ValueError),   # 20 base units round to 0.00
    (-1, ValueError),
    ("1", TypeError),       # no amount at all
])
def test_a_session_refused_for_its_amounts_leaves_the_choice_in_the_file(table, settings,
                                                                        base_unit, error):
    write(settings, HIGH)

    with pytest.raises(error):
        play(number=0, base_unit=base_unit)

    assert settings.read_text() == HIGH
    assert table.names() == ["time"]


class Stopped(Exception):
    """The host's stop, raised by its sleep once asked for."""


def waiting_session(settings, front_end, monkeypatch, sleep):
    """A session waiting on a `null` document; `waiting` is set once it has
    read the file again in its wait. The host's sleep is `sleep`."""
    write(settings, "null")
    waiting = threading.Event()
    real_read = Quorvex.read_data_from_file

    def read(path):
        data = real_read(path)
        read.count += 1
        if read.count >= 2:
            waiting.set()
        return data
    read.count = 0
    monkeypatch.setattr(Quorvex, "read_data_from_file", read)
    monkeypatch.setattr("time.sleep", sleep)
    return waiting


def test_the_hosts_stop_ends_a_wait_on_another_thread(table, settings, front_end, monkeypatch):
    stop = threading.Event()

    def host_sleep(seconds):
        if stop.is_set():
            raise Stopped
    waiting = waiting_session(settings, front_end, monkeypatch, host_sleep)
    ended = []

    def session():
        try:
            play(number=0)
        except BaseException as error:  # noqa: BLE001 (the outcome is the test's)
            ended.append(error)
    thread = threading.Thread(target=session, daemon=True)
    thread.start()
    try:
        assert waiting.wait(60)
        stop.set()
        thread.join(60)
    finally:
        stop.set()
        write(settings, HIGH)  # should the stop be missed, the session ends all the same
        thread.join(60)
    assert len(ended) == 1 and isinstance(ended[0], Stopped)


def test_ctrl_c_ends_a_wait_on_the_main_thread(table, settings, front_end, monkeypatch):
    presser = []

    def host_sleep(seconds):
        if waiting.is_set() and not presser:
            presser.append(threading.Thread(target=_thread.interrupt_main))
            presser[0].start()
    waiting = waiting_session(settings, front_end, monkeypatch, host_sleep)
    try:
        with pytest.raises(KeyboardInterrupt):
            play(number=0)
    finally:
        for thread in presser:
            thread.join(60)

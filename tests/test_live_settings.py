"""The settings hand-off of a live session started with `number` 0.

The front end's form_data.txt lives in APPDATA/Brisquel_Roulette, here a
temporary folder. The session reads it, empties it, and while it found no
document keeps reading until the front end writes the file anew. To write
the file "during" the wait, the tests put a wrapper in the place of the
module's read_data_from_file (the session calls it by name through the
module's namespace) that changes the file before the real read.
"""

import json
import os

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


@pytest.mark.parametrize("being_written", [
    '{"option_menu_quorvex": "Quor',  # caught half-way
    " ",  # a file of blanks
    "\n",
])
def test_file_caught_while_written_is_read_again(table, settings, front_end, being_written):
    write(settings, "")
    reads = front_end({2: being_written, 3: HIGH})
    one_spin(table)
    play(number=0, liveStats=False)
    assert reads == [None, "JSONDecodeError", {"option_menu_strategy": "Quorvex",
                                                "option_menu_quorvex": "Quorvex on High"}]
    assert variants_played(table) == {"high"}


def test_null_document_keeps_the_session_waiting(table, settings, front_end):
    write(settings, "null")
    reads = front_end({2: "null", 3: HIGH})
    one_spin(table)
    play(number=0, liveStats=False)
    assert reads[:2] == [None, None] and len(reads) == 3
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


@pytest.mark.parametrize("content, error", [("[1, 2]", AttributeError), ("7", AttributeError)])
def test_settings_that_are_not_an_object_fail_in_process_data(table, settings, content, error):
    write(settings, content)
    with pytest.raises(error):
        play(number=0)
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

"""The option rules every command shares (devhost/options.py), as plain
functions a form can call too, and what every command does alike: --help
without the plug-in, one-line refusals of bad counts, Ctrl+C as one line and
exit status 130.
"""

import os
import subprocess
import sys

import pytest

import ctrl_c

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEVHOST = os.path.join(ROOT, "devhost")
if DEVHOST not in sys.path:
    sys.path.append(DEVHOST)  # after the recording stand-ins: their Rotavo stays bound

import options  # noqa: E402

ABOVE = "above 1,000,000,000.00, the most an amount may be for every cent to be booked exactly"

# rule, raw value, extra arguments -> the clean value (its type matters: a
# whole amount is a host int), or the message's words after "name raw: "
RULES = [
    (options.amount, "200", (), 200),
    (options.amount, " 0.5 ", (), 0.5),
    (options.amount, "1e3", (), 1000),
    (options.amount, "12.30", (), 12.3),
    (options.amount, 2.5, (), 2.5),
    (options.amount, 7, (), 7),
    (options.amount, "1000000000", (), 1000000000),
    (options.amount, "0.01", (), 0.01),
    (options.amount, "1000000000.01", (), ABOVE),
    (options.amount, "1e300", (), ABOVE),
    (options.amount, 1e17, (), ABOVE),
    (options.amount, "1e999", (), ABOVE),           # a decimal, not the float inf
    (options.amount, "0.001", (), "not a two-decimal amount (a table books whole cents)"),
    (options.amount, 0.1 + 0.2, (), "not a two-decimal amount"),  # 0.30000000000000004
    (options.amount, "0", (), "must be above 0"),
    (options.amount, "-0.01", (), "must be above 0"),
    (options.amount, "nan", (), "not a finite amount"),
    (options.amount, float("inf"), (), "not a finite amount"),
    (options.amount, "-Infinity", (), "not a finite amount"),
    (options.amount, "ten", (), "not a number"),
    (options.amount, "", (), "not a number"),
    (options.amount, "1,000", (), "not a number"),
    (options.amount, True, (), "not a number"),
    (options.amount, None, (), "not a number"),
    (options.balance, "-5", (), "the starting balance must be above 0"),
    (options.goal, "0", (), "the goal must be above 0, or the session would end at once"),
    (options.max_loss, "0", (), "the loss limit must be above 0"),
    (options.max_loss, "200", (200,), 200),
    (options.max_loss, "200.01", (200,), "the loss limit cannot be more than the starting "
                                         "balance 200.00"),
    (options.table_limit, "-1", (), "the table limit must be above 0"),
    (options.base_unit, "0.50", ((0.1, 0.5, 1),), 0.5),
    (options.base_unit, "0.25", ((0.1, 0.5, 1),), "the table takes the base units 0.1, 0.5, 1"),
    (options.base_unit, "0.001", ((0.1,),), "not a two-decimal amount"),
    (options.whole_number, "-3", (), -3),
    (options.whole_number, "1.5", (), "not a whole number"),
    (options.count, "1", (), 1),
    (options.count, "0", (), "must be at least 1"),
    (options.count, "-1", (), "must be at least 1"),
    (options.count, "x", (), "not a whole number"),
    (options.seconds, "0.5", (), 0.5),
    (options.seconds, "0", (), "must be a finite number of seconds above 0"),
    (options.seconds, "inf", (), "must be a finite number of seconds above 0"),
    (options.seconds, "x", (), "not a number of seconds"),
]


@pytest.mark.parametrize("rule, raw, extra, expected", RULES,
                         ids=lambda v: v.__name__ if callable(v) else repr(v))
def test_rules_give_the_clean_value_or_a_message(rule, raw, extra, expected):
    value, message = options.checked(rule, raw, "--x", *extra)
    if isinstance(expected, str):
        assert value is None
        assert message.startswith(f"--x {options.shown(raw)}: ") and expected in message
        assert "\n" not in message
    else:
        assert message is None
        assert value == expected and type(value) is type(expected)


def test_output_folder_is_made_and_tried(tmp_path):
    folder = tmp_path / "new" / "nested"
    assert options.output_folder(str(folder)) == str(folder)
    assert os.listdir(folder) == []  # the file that tried it is gone


@pytest.mark.parametrize("where", ["a file", "under a file", "empty"])
def test_output_folder_that_cannot_be_written_leaves_nothing(tmp_path, where):
    blocked = tmp_path / "a-file"
    blocked.write_text("x")
    raw = {"a file": str(blocked), "under a file": str(blocked / "sub" / "deeper"), "empty": ""}[where]
    value, message = options.checked(options.output_folder, raw, "--output")
    assert value is None
    assert message == "--output '': no folder given" if where == "empty" else \
        message.startswith(f"--output {raw}: the folder cannot be written (")
    assert os.listdir(tmp_path) == ["a-file"] and blocked.read_text() == "x"


def test_run_ends_a_ctrl_c_with_one_line_and_130(capsys):
    def main(argv):
        assert argv == ["a"]
        raise KeyboardInterrupt

    assert options.run(main, "./run x", ["a"]) == 130
    assert capsys.readouterr().err == "./run x: interrupted\n"
    assert options.run(lambda: 0, "./run x") == 0


COMMANDS = {
    "demo": [os.path.join(DEVHOST, "demo.py")],
    "odds": [os.path.join(DEVHOST, "odds.py")],
    "bench": [os.path.join(ROOT, "bench", "bench.py")],
    "bench odds": [os.path.join(ROOT, "bench", "odds.py")],
    "bench turns": [os.path.join(ROOT, "bench", "turns.py")],
}


@pytest.mark.parametrize("command", sorted(COMMANDS))
def test_help_needs_no_plug_in_and_gives_every_default(command):
    # -S: no site-packages, so neither the plug-in nor matplotlib nor numpy
    done = subprocess.run([sys.executable, "-S", *COMMANDS[command], "--help"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.startswith(f"usage: ./run {command} ")
    entries = done.stdout.split("\noptions:\n")[1].split("\n\n")[0]
    entries = [" ".join(e.split()) for e in ("\n" + entries).split("\n  -")[1:]]
    assert entries and entries[0].startswith("h, --help")
    for entry in entries[1:]:
        assert "(default" in entry, entry


@pytest.mark.parametrize("command, arguments, words", [
    ("bench", ["--repeat", "0"], "--repeat 0: must be at least 1"),
    ("bench", ["--repeat", "-1"], "--repeat -1: must be at least 1"),
    ("bench", ["--repeat", "two"], "--repeat two: not a whole number"),
    ("bench", ["--before", "/nonexistent"], "--before /nonexistent: no such folder"),
    ("bench", ["--before", "EMPTY"], "--before EMPTY: not a built checkout: it holds no Quorvex "
                                     "module"),
    ("bench", ["--before", "HALF"], "--before HALF: not a built checkout: it holds no "
                                    "_quorvex_probe module"),
    ("bench odds", ["--repeat", "0"], "--repeat 0: must be at least 1"),
    ("bench turns", ["--seconds", "0"], "--seconds 0: must be a finite number of seconds above 0"),
    ("bench turns", ["--seconds", "nan"], "--seconds nan: must be a finite number of seconds"),
    ("bench turns", ["--interrupts", "0"], "--interrupts 0: must be at least 1"),
    ("bench turns", ["--spins"], "unrecognized arguments: --spins"),
], ids=repr)
def test_bench_refuses_bad_options_in_one_line(tmp_path, command, arguments, words):
    # HALF is a checkout built only in part: its Quorvex, without the probe
    (tmp_path / "empty").mkdir()
    (tmp_path / "half").mkdir()
    import importlib.machinery
    (tmp_path / "half" / f"Quorvex{importlib.machinery.EXTENSION_SUFFIXES[0]}").write_bytes(b"")
    places = {"EMPTY": str(tmp_path / "empty"), "HALF": str(tmp_path / "half")}
    arguments = [places.get(a, a) for a in arguments]
    words = words.replace("EMPTY", places["EMPTY"]).replace("HALF", places["HALF"])
    done = subprocess.run([sys.executable, *COMMANDS[command], *arguments], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 2
    assert done.stdout == ""
    (line,) = done.stderr.splitlines()
    assert line.startswith(f"./run {command}: error: ") and words in line


def interrupted(command, arguments, ready):
    """Starts a command on work that does not end by itself, presses Ctrl+C
    once its output shows `ready`, and returns (exit status, standard error)."""
    process = ctrl_c.start(*COMMANDS[command], *arguments, python_options=["-u"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for line in process.stdout:
            if ready(line):
                break
        ctrl_c.press(process)
        try:
            _, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            pytest.fail(f"./run {command} did not end on Ctrl+C")
        return process.returncode, err
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()


@pytest.mark.parametrize("command, arguments, ready", [
    # a session of base unit 0.1 between a billion and its double never ends
    ("demo", ["--base-unit", "0.1", "--balance", "1000000000", "--goal", "1000000000",
              "--max-loss", "1000000000"], lambda line: line.startswith("spin ")),
    # a chain past the limit, then an estimate of plays that do not end
    ("odds", ["--no-charts", "--base-unit", "0.1", "--balance", "1000000000", "--goal",
              "1000000000", "--max-loss", "1000000000"], lambda line: line.startswith("base unit")),
], ids=["demo", "odds"])
def test_ctrl_c_ends_a_command_with_one_line(tmp_path, command, arguments, ready):
    status, err = interrupted(command, [*arguments, "--output", str(tmp_path)], ready)
    assert (status, err) == (130, f"./run {command}: interrupted\n")

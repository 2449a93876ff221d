"""The README's examples, run: what it shows the commands print and the
figures it quotes are what they print and compute today, so the text cannot
go stale unnoticed."""

import json
import os
import re
import subprocess
import sys

import pytest

import quorvex_odds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEVHOST = os.path.join(ROOT, "devhost")


def readme():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read()


def flat(text):
    """The text with its line breaks and runs of spaces as one space."""
    return " ".join(text.split())


def section(title):
    text = readme()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else None]


def command(script, *options, timeout=300):
    done = subprocess.run([sys.executable, os.path.join(DEVHOST, script), *options],
                          capture_output=True, text=True, timeout=timeout, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_demos_closing_advice_is_what_it_prints(tmp_path):
    pytest.importorskip("matplotlib")
    text = section("The demo's output")
    found = re.search(r"\(`\./run demo ([^`]+)`, the other options at their defaults\):\s*"
                      r"```\n(.*?)```", text, flags=re.DOTALL)
    assert found, "the example of the closing advice"
    printed = command("demo.py", *found.group(1).split(), "--output", str(tmp_path)).splitlines()
    shown = found.group(2).splitlines()
    at = printed.index(shown[0])
    assert printed[at:at + len(shown)] == shown


def test_the_odds_commands_examples_are_what_it_prints(tmp_path):
    text = flat(section("Exact odds"))
    # the refused row
    found = re.search(r'\("no exact odds: (.+?) \.\.\." for (\S+) with `([^`]+)`\)', text)
    assert found, "the example of a refused row"
    (row,) = [json.loads(line) for line in command(
        "odds.py", "--json", "--base-unit", found.group(2), *found.group(3).split(),
        "--output", str(tmp_path)).splitlines()]
    assert row["refused"].startswith(found.group(1)), row["refused"]
    # the exact advice after the rows
    found = re.search(r'"(exact best base unit for this table limit: [^"]+)" \(`([^`]+)`\)', text)
    assert found, "the example of the exact advice"
    printed = command("odds.py", "--no-charts", *found.group(2).split()).splitlines()
    assert found.group(1) in printed


def test_the_figures_quoted_for_one_play_are_exact():
    text = flat(section("Exact odds"))
    found = re.search(r"For \((\d+), (\d+), (\d+), (\d+)\): (\d+) playing states, the goal reached "
                      r"with probability ([\d.]+), expected final balance ([\d.]+) \(a loss of "
                      r"([\d.]+) a session\)", text)
    assert found, "the figures of one play"
    o = quorvex_odds.odds(*(int(found.group(n)) for n in range(1, 5)))
    assert o.states == int(found.group(5))
    assert f"{o.won:.5f}" == found.group(6)
    assert f"{o.expected_final_balance:.2f}" == found.group(7)
    assert f"{-o.expected_gain:.2f}" == found.group(8)


def test_the_python_example_runs_and_says_what_it_gives():
    text = section("Exact odds")
    found = re.search(r"From Python:\s*```python\n(.*?)```", text, flags=re.DOTALL)
    assert found, "the Python example"
    names = {}
    for line in found.group(1).splitlines():
        code, _, said = line.partition("  #")
        claimed = re.fullmatch(r" ([\d.]+)", said)
        if claimed:  # a line whose comment is the value it gives
            assert eval(code, names) == float(claimed.group(1)), line  # noqa: S307
        else:
            exec(line, names)  # noqa: S102

"""The types shipped with the modules: Quorvex.pyi, Add_strategy_Quorvex.pyi
(beside each module and as its stub-only package) and quorvex_odds' own
annotations (py.typed), as a type checker finds them once installed.

mypy checks the suite's own calls of the three modules against them (the
configuration is [tool.mypy] of pyproject.toml); stubtest holds the stubs
against the modules at run time: every name there, and no name missing.
"""

import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("mypy")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(ROOT, "tests", "standins")
STUBS = [os.path.join(ROOT, "strategy", "Quorvex.pyi"),
         os.path.join(ROOT, "installer", "Add_strategy_Quorvex.pyi")]
ODDS_NAMES = ["odds", "chain", "estimate_band", "end_chances", "Odds", "Chain"]

# Calls the tests make on purpose against the modules' rules, which the
# stubs refuse as the modules do: (test file, function, mypy's error code).
DELIBERATE = {
    ("test_hostile_settings.py", "read_data_from_file", "call-arg"),  # counts and keywords
    ("test_hostile_settings.py", "process_data", "call-arg"),
    ("test_interface.py", "Quorvex_Percentage", "arg-type"),  # object()s, never used
    ("test_interrupts.py", "Quorvex_Simulator", "arg-type"),  # Decimals, host arithmetic
    ("test_turns.py", "Quorvex_Percentage", "arg-type"),      # texts, in the host arithmetic
}

ERROR = re.compile(r"^(?P<path>[^:]+):(?P<line>\d+): error: (?P<message>.*?)  \[(?P<code>[a-z-]+)\]$")


def native_parser_refused():
    """Whether mypy's native parser (ast_serialize) cannot load here: under
    Wine 8 it cannot, for it imports bcryptprimitives.dll, which that Wine
    lacks. mypy's own parser then reads the files, to the same verdicts."""
    if sys.platform != "win32":
        return False
    try:
        import ast_serialize  # noqa: F401
    except ImportError as error:
        return str(error).startswith("DLL load failed")
    return False


@pytest.fixture(scope="module")
def config(tmp_path_factory):
    """The project's mypy configuration, with mypy's own parser where the
    native one cannot load."""
    project = os.path.join(ROOT, "pyproject.toml")
    if not native_parser_refused():
        return project
    with open(project, encoding="utf-8") as f:
        text = f.read()
    assert "\n[tool.mypy]\n" in text
    path = tmp_path_factory.mktemp("mypy") / "pyproject.toml"
    path.write_text(text.replace("\n[tool.mypy]\n", "\n[tool.mypy]\nnative_parser = false\n"),
                    encoding="utf-8")
    return str(path)


def mypy(config, *arguments, cwd=ROOT):
    return subprocess.run([sys.executable, "-m", "mypy", "--config-file", config,
                           "--cache-dir", os.devnull, *arguments], capture_output=True, text=True,
                          cwd=cwd, timeout=600)


def stub_names():
    """The functions the two stubs declare, and quorvex_odds' public ones."""
    names = set(ODDS_NAMES)
    for path in STUBS:
        with open(path) as f:
            names.update(re.findall(r"^def (\w+)\(", f.read(), flags=re.MULTILINE))
    return names


def star_call(path, line):
    """Whether the line passes *args or **kwargs: mypy cannot count those
    arguments (a tuple of unknown length, a dict of any keys) against a
    signature, so its verdict there says nothing of the stubs."""
    with open(os.path.join(ROOT, path)) as f:
        text = f.readlines()[line - 1]
    return re.search(r"[(,]\s*\*{1,2}[A-Za-z_(]", text) is not None


def test_a_type_checker_finds_every_module_as_installed(tmp_path, config):
    probe = tmp_path / "probe.py"
    probe.write_text("import Add_strategy_Quorvex, Quorvex, quorvex_odds\n"
                     "reveal_type(Quorvex.Quorvex_Simulator(1, 100, 10, 100))\n"
                     "reveal_type(Add_strategy_Quorvex.delete_blocks_from_js_file)\n"
                     "reveal_type(quorvex_odds.odds(1, 1000, 50, 500).won)\n"
                     "reveal_type(Add_strategy_Quorvex.base_path)\n"
                     "reveal_type(Quorvex.read_data_from_file)\n")
    done = mypy(config, str(probe), cwd=tmp_path)
    revealed = re.findall(r'Revealed type is "(.*)"', done.stdout)
    assert revealed == [
        "Literal['yes'] | Literal['no']",
        "def (file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], "
        "start_markers: typing.Sequence[str])",
        "float",
        "str",
        # the settings file's path is taken as the installer's paths are
        "def (str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Any",
    ], done.stdout
    assert done.returncode == 0, done.stdout


def test_the_tests_calls_agree_with_the_stubs(config):
    done = mypy(config, "tests")
    assert "errors prevented further checking" not in done.stdout, done.stdout
    names = stub_names()
    about_modules, lines = set(), []
    for line in done.stdout.splitlines():
        error = ERROR.match(line)
        if error is None:
            continue
        quoted = set(re.findall(r'"(\w+)"', error["message"]))
        module = re.match(r'Module "(Quorvex|Add_strategy_Quorvex|quorvex_odds)"', error["message"])
        named = quoted & names
        if not named and not module:
            continue  # the tests' own code, which goes unannotated
        if star_call(error["path"], int(error["line"])):
            continue
        lines.append(line)
        for name in named or {module[1]}:
            about_modules.add((os.path.basename(error["path"]), name, error["code"]))
    assert about_modules == DELIBERATE, "\n".join(lines)


def test_stubs_hold_every_name_of_the_modules_at_run_time(tmp_path, config):
    # importing the installer runs it: in a folder of its own, with no page to patch
    env = dict(os.environ, PYTHONPATH=STANDINS)
    done = subprocess.run([sys.executable, "-c",
                           "import sys; sys._MEIPASS = sys.argv[1]; del sys.argv[1]\n"
                           "from mypy.stubtest import main; sys.exit(main())",
                           str(tmp_path), "Quorvex", "Add_strategy_Quorvex",
                           "--mypy-config-file", config],
                          capture_output=True, text=True, cwd=tmp_path, env=env, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr

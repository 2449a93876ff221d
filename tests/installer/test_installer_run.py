"""The run at import, each import in a fresh interpreter process on copies of
the host's page and script."""

import json
import os
import shutil

import pytest

from installer_support import (ANCHOR1, ANCHOR2, CODE1, CODE2, CODE3, CODE4, FRONT_END, MODULE,
                               PAGE, PAGE_CLOSE, SCRIPT, SCRIPT_CLOSE, expected_page,
                               expected_script, fixture_text, import_from, make_folder, on_disk,
                               page_step1, page_step2, read_bytes, replace_once, snapshot)
from old_files import date_back


def error_line(path):
    return f"An error occurred: [Errno 2] No such file or directory: {path!r}\n"


def not_found_line(anchor):
    return f"Target line '{anchor}' not found in file. Code not added.\n"


REPORT = """
import json
m = sys.modules[{module!r}]
names = [k for k in vars(m) if not k.startswith("__")]
values = {{k: getattr(m, k) for k in names if isinstance(getattr(m, k), str)}}
kinds = {{k: type(getattr(m, k)).__name__ for k in names}}
with open({out!r}, "w") as f:
    json.dump({{"names": names, "values": values, "kinds": kinds}}, f)
"""


def test_one_run_patches_the_files_beside_the_module(tmp_path):
    folder = make_folder(tmp_path / "app")
    report = str(tmp_path / "report.json")

    done = import_from(folder, after=REPORT.format(module=MODULE, out=report))

    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert read_bytes(os.path.join(folder, PAGE)) == on_disk(expected_page(fixture_text(PAGE)))
    assert read_bytes(os.path.join(folder, SCRIPT)) == on_disk(expected_script(fixture_text(SCRIPT)))
    assert sorted(f for f in os.listdir(folder) if not f.startswith(MODULE)) == [PAGE, SCRIPT]

    with open(report) as f:
        module = json.load(f)
    functions = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
                 "delete_blocks_from_html_file", "delete_blocks_from_js_file"]
    texts = ["code1", "code2", "code3", "code4", "base_path", "file_path_html", "file_path_js"]
    assert module["names"] == functions + texts
    assert all(module["kinds"][name] == "builtin_function_or_method" for name in functions)
    assert module["values"] == {
        "code1": CODE1, "code2": CODE2, "code3": CODE3, "code4": CODE4,
        "base_path": folder,
        "file_path_html": os.path.join(folder, PAGE),
        "file_path_js": os.path.join(folder, SCRIPT),
    }


def test_later_processes_leave_the_files_as_they_are(tmp_path):
    folder = make_folder(tmp_path / "app")
    assert import_from(folder).returncode == 0
    files = [os.path.join(folder, PAGE), os.path.join(folder, SCRIPT)]
    first = [(read_bytes(f), os.stat(f).st_mtime_ns) for f in files]

    for _ in range(2):
        done = import_from(folder)
        assert (done.returncode, done.stdout) == (0, "")
        assert [(read_bytes(f), os.stat(f).st_mtime_ns) for f in files] == first


def test_bundle_folder_wins_over_the_module_folder(tmp_path):
    folder = make_folder(tmp_path / "app")
    bundle = make_folder(tmp_path / "bundle", module=False)

    done = import_from(folder, before=f"sys._MEIPASS = {bundle!r}",
                       after=f"assert sys.modules[{MODULE!r}].base_path is sys._MEIPASS")

    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert read_bytes(os.path.join(bundle, PAGE)) == on_disk(expected_page(fixture_text(PAGE)))
    assert read_bytes(os.path.join(bundle, SCRIPT)) == on_disk(expected_script(fixture_text(SCRIPT)))
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(folder, name)) == read_bytes(os.path.join(FRONT_END, name))


def test_an_empty_bundle_folder_is_used_all_the_same(tmp_path):
    folder = make_folder(tmp_path / "app")
    bundle = tmp_path / "bundle"
    bundle.mkdir()

    done = import_from(folder, before=f"sys._MEIPASS = {str(bundle)!r}")

    assert done.returncode == 0
    page, script = os.path.join(bundle, PAGE), os.path.join(bundle, SCRIPT)
    assert done.stdout == 2 * error_line(page) + 2 * error_line(script)
    assert os.listdir(bundle) == []
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(folder, name)) == read_bytes(os.path.join(FRONT_END, name))


def test_a_folder_without_the_front_end_gives_four_lines_and_creates_nothing(tmp_path):
    folder = make_folder(tmp_path / "app", page=False, script=False)
    before = snapshot(folder)

    done = import_from(folder)

    assert done.returncode == 0
    page, script = os.path.join(folder, PAGE), os.path.join(folder, SCRIPT)
    assert done.stdout == 2 * error_line(page) + 2 * error_line(script)
    assert snapshot(folder) == before


def test_the_run_happens_once_per_process(tmp_path):
    folder = make_folder(tmp_path / "app", page=False, script=False)
    done = import_from(folder, after=f"""
        import importlib
        first = sys.modules.pop({MODULE!r})
        print("dropped")
        again = importlib.import_module({MODULE!r})
        print("same object:", again is first, again.add_code_after_line is first.add_code_after_line)
        importlib.reload(again)
        print("reloaded:", sys.modules[{MODULE!r}] is first)
    """)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 7 and all(line.startswith("An error occurred: ") for line in lines[:4])
    assert lines[4:] == ["dropped", "same object: True True", "reloaded: True"]


def test_a_failed_run_is_made_again_by_the_next_import(tmp_path):
    folder = make_folder(tmp_path / "app")
    done = import_from(folder, before=f"""
        sys.path.insert(0, {folder!r})
        sys._MEIPASS = 5  # not a path: joining fails the import before any step
        try:
            import {MODULE}
        except TypeError as error:
            print("failed:", {MODULE!r} in sys.modules)
        with open({os.path.join(folder, PAGE)!r}) as f:
            print("page untouched:", "Quorvex" not in f.read())
        del sys._MEIPASS
    """, after=f"print('patched:', sys.modules[{MODULE!r}].file_path_html)")

    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["failed: False", "page untouched: True",
                                        f"patched: {os.path.join(folder, PAGE)}"]
    assert read_bytes(os.path.join(folder, PAGE)) == on_disk(expected_page(fixture_text(PAGE)))
    assert read_bytes(os.path.join(folder, SCRIPT)) == on_disk(expected_script(fixture_text(SCRIPT)))


def test_a_bundle_setting_that_cannot_be_read_fails_the_import(tmp_path):
    folder = make_folder(tmp_path / "app")
    done = import_from(folder, before="""
        import types

        class Guarded(types.ModuleType):
            @property
            def _MEIPASS(self):
                raise PermissionError("bundle folder is locked")

        sys.__class__ = Guarded
    """)
    assert done.returncode == 1
    assert "PermissionError: bundle folder is locked" in done.stderr
    assert done.stdout == ""
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(folder, name)) == read_bytes(os.path.join(FRONT_END, name))


def test_the_module_works_from_its_own_file_however_it_was_found(tmp_path):
    # A copy on sys.path with its own front end, and the copy that is loaded
    # straight from its file elsewhere: only the loaded copy's folder changes.
    on_path = make_folder(tmp_path / "on_path")
    loaded = make_folder(tmp_path / "loaded")
    binary = os.path.join(loaded, os.path.basename(
        next(f for f in os.listdir(loaded) if f.startswith(MODULE))))
    done = import_from(on_path, before=f"""
        import importlib.util
        spec = importlib.util.spec_from_file_location({MODULE!r}, {binary!r})
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        sys.modules[{MODULE!r}] = module
        print(module.base_path)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{loaded}\n"
    assert read_bytes(os.path.join(loaded, PAGE)) == on_disk(expected_page(fixture_text(PAGE)))
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(on_path, name)) == read_bytes(os.path.join(FRONT_END, name))


def test_the_module_folder_is_needed_even_with_a_bundle_folder(tmp_path):
    # Loaded through a spec without a location, the module gets no __file__:
    # the run fails before any step, although the bundle folder is set.
    folder = make_folder(tmp_path / "app")
    bundle = make_folder(tmp_path / "bundle", module=False)
    binary = os.path.join(folder, next(f for f in os.listdir(folder) if f.startswith(MODULE)))
    done = import_from(tmp_path / "elsewhere", before=f"""
        import importlib.machinery, importlib.util
        sys._MEIPASS = {bundle!r}
        loader = importlib.machinery.ExtensionFileLoader({MODULE!r}, {binary!r})
        spec = importlib.machinery.ModuleSpec({MODULE!r}, loader, origin={binary!r})
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except AttributeError as error:
            print("failed:", error)
        raise SystemExit(0)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"failed: module {MODULE!r} has no attribute '__file__'\n"
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(bundle, name)) == read_bytes(os.path.join(FRONT_END, name))


PAGE_TEXT = fixture_text(PAGE)
SCRIPT_TEXT = fixture_text(SCRIPT)


def without_blank(page):
    return replace_once(page, ANCHOR1, ANCHOR1.rstrip(" "))


def indented_39(page):
    return replace_once(page, ANCHOR2, ANCHOR2[1:])


def zephyrine_twice(page):
    """The step 1 anchor line once more, early in the page."""
    return replace_once(page, "    <title>", " " * 44 + ANCHOR1 + "\n    <title>")


# How the host's page or script differs, what the run prints, what it leaves
# (None: not looked at).
DAMAGED = [
    ("step 1 anchor without its blank", without_blank, None,
     lambda f: not_found_line(ANCHOR1),
     (page_step2(without_blank(PAGE_TEXT)), expected_script(SCRIPT_TEXT))),
    ("step 2 anchor indented by 39 blanks", indented_39, None,
     lambda f: not_found_line(ANCHOR2),
     (page_step1(indented_39(PAGE_TEXT)), expected_script(SCRIPT_TEXT))),
    ("the page missing", "missing", None,
     lambda f: 2 * error_line(os.path.join(f, PAGE)),
     (None, expected_script(SCRIPT_TEXT))),
    ("the script missing", None, "missing",
     lambda f: 2 * error_line(os.path.join(f, SCRIPT)),
     (expected_page(PAGE_TEXT), None)),
    ("two lines hold the step 1 anchor", zephyrine_twice, None,
     lambda f: "",
     (expected_page(zephyrine_twice(PAGE_TEXT)), expected_script(SCRIPT_TEXT))),
    ("the page patched before, the script not", expected_page, None,
     lambda f: "",
     (expected_page(PAGE_TEXT), expected_script(SCRIPT_TEXT))),
]


@pytest.mark.parametrize("page_change, script_change, output, result",
                         [case[1:] for case in DAMAGED], ids=[case[0] for case in DAMAGED])
def test_each_step_stands_alone(tmp_path, page_change, script_change, output, result):
    folder = make_folder(tmp_path / "app")
    for name, original, change in ((PAGE, PAGE_TEXT, page_change),
                                   (SCRIPT, SCRIPT_TEXT, script_change)):
        path = os.path.join(folder, name)
        if change == "missing":
            os.remove(path)
        elif change is not None:
            # In the platform's text mode, as the host's files are: a file the
            # run leaves alone keeps its line ends.
            with open(path, "w") as f:
                f.write(change(original))
            date_back(path)

    done = import_from(folder)

    assert done.returncode == 0, done.stderr
    assert done.stdout == output(folder)
    page, script = result
    if page is not None:
        assert read_bytes(os.path.join(folder, PAGE)) == on_disk(page)
    if script is not None:
        assert read_bytes(os.path.join(folder, SCRIPT)) == on_disk(script)


def test_a_folder_that_lets_no_file_be_replaced_gets_its_files_patched_in_place(tmp_path):
    """A refusal to replace (an append-only or sticky folder, a Windows folder
    with create but not delete rights) is no held file: the files are
    patched in place, and the fresh files made on the way are gone."""
    folder = make_folder(tmp_path / "app")
    done = import_from(folder, before=f"""
        import errno
        import os
        stock_replace, stock_remove = os.replace, os.remove

        def refuse_in(path):
            if os.path.dirname(os.fspath(path)) == {folder!r}:
                raise PermissionError(errno.EPERM, "Operation not permitted", path)

        def replace(src, dst):
            refuse_in(dst)
            return stock_replace(src, dst)

        os.replace = replace
    """)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert read_bytes(os.path.join(folder, PAGE)) == on_disk(expected_page(fixture_text(PAGE)))
    assert read_bytes(os.path.join(folder, SCRIPT)) == on_disk(expected_script(fixture_text(SCRIPT)))
    assert sorted(f for f in os.listdir(folder) if not f.startswith(MODULE)) == [PAGE, SCRIPT]


def lines_of_file(path):
    with open(path) as f:
        return f.readlines()


FUNCTION_LINES = CODE4.splitlines(keepends=True)[1:] + SCRIPT_CLOSE.splitlines(keepends=True)
CALL_LINES = CODE3.splitlines(keepends=True)[1:]
CONTAINER_LINES = CODE2.splitlines(keepends=True)[1:] + [PAGE_CLOSE]


@pytest.mark.parametrize("function, name, marker, blocks, count", [
    # The toggle function's 14 lines and the three closing lines after them.
    ("delete_blocks_from_js_file", SCRIPT, "function toggleQuorvexOptions", [FUNCTION_LINES], 17),
    # ... and the call too, a line without braces and so a block of its own.
    ("delete_blocks_from_js_file", SCRIPT, "toggleQuorvexOptions", [CALL_LINES, FUNCTION_LINES],
     18),
    # The container's six lines and the line that closes it.
    ("delete_blocks_from_html_file", PAGE, "quorvex_container", [CONTAINER_LINES], 7),
])
def test_removing_what_the_run_added(installer, patched_front_end, tmp_path, function, name,
                                     marker, blocks, count):
    path = str(tmp_path / name)
    shutil.copy(os.path.join(patched_front_end, name), path)
    date_back(path)
    expected = lines_of_file(path)
    for block in blocks:
        start = expected.index(block[0])
        assert expected[start:start + len(block)] == block
        del expected[start:start + len(block)]

    getattr(installer, function)(path, [marker])

    assert lines_of_file(path) == expected
    assert sum(map(len, blocks)) == count


def test_a_second_interpreter_is_refused(tmp_path):
    # The run's module object is kept for the whole process; another
    # interpreter of the process must not be handed it.
    folder = make_folder(tmp_path / "app", page=False, script=False)
    done = import_from(folder, before=f"""
        try:
            import _testcapi
        except ImportError:
            print("no _testcapi")
            raise SystemExit(0)
        code = "import sys\\nsys.path.insert(0, {folder!r})\\n" \\
               "try:\\n    import {MODULE}\\nexcept ImportError as e:\\n    print('refused:', e)\\n"
        _testcapi.run_in_subinterp(code)
        sys.stdout.flush()
    """, after=f"_testcapi.run_in_subinterp(code)")
    if done.stdout == "no _testcapi\n":
        pytest.skip("this interpreter has no _testcapi to start a second interpreter with")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    refusal = f"refused: module {MODULE} does not support loading in subinterpreters"
    assert lines[0] == refusal and lines[-1] == refusal
    assert len(lines) == 6 and all(line.startswith("An error occurred: ") for line in lines[1:5])

"""The plug-in's PyInstaller hooks name every module that its C++ sources
import: PyInstaller reads only Python code, so a module imported from C and
left out of the hook is missing from every frozen host (until a host happens
to import it itself)."""

import os
import re
import runpy

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOOKS = os.path.join(ROOT, "freeze", "quorvex_pyinstaller")
# A module name passed to the C API's or the common layer's import.
IMPORT = re.compile(r'\b(?:import|PyImport_ImportModule|bind_one)\s*\(\s*'
                    r'(?:[\w.&]+\s*,\s*)?"([A-Za-z_][\w.]*)"')
# The host's own modules: the host brings them, and a frozen host's analysis
# sees them in its own code.
HOST_MODULES = {"Rotavo", "Live_Graph"}
# What each module's sources are: its own folder, and the shared layers it
# links (CMakeLists.txt of each folder).
SOURCES = {"Quorvex": ["strategy", "host", "common"],
           "Add_strategy_Quorvex": ["installer", "common"]}


def imported_from_c(folders):
    names = set()
    for folder in folders:
        for parent, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                if name.endswith((".cpp", ".hpp")):
                    with open(os.path.join(parent, name), encoding="utf-8") as f:
                        names |= set(IMPORT.findall(f.read()))
    return names - HOST_MODULES


@pytest.mark.parametrize("module", sorted(SOURCES))
def test_the_hook_names_every_module_imported_from_c(module):
    hook = runpy.run_path(os.path.join(HOOKS, f"hook-{module}.py"))
    wanted = imported_from_c(SOURCES[module])

    assert wanted - set(hook["hiddenimports"]) == set()


def test_the_import_pattern_reads_each_form():
    text = '''import("json"); PyImport_ImportModule( "fcntl" ); bind_one(bound.time, "time");
              Ref x = import(name);'''
    assert set(IMPORT.findall(text)) == {"json", "fcntl", "time"}
    assert {"json", "random", "datetime", "operator"} <= imported_from_c(SOURCES["Quorvex"])

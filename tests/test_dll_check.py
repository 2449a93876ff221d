"""The rule of the Windows loader check (field/dll_check.py): a module exports
its PyInit_ entry point alone and imports only from the interpreter's DLL and
Windows' own DLLs; the C++ runtime only where it travels with the module."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "field"))
import dll_check  # noqa: E402

SYSTEM = ["python312.dll", "KERNEL32.dll", "msvcrt.dll", "api-ms-win-crt-runtime-l1-1-0.dll",
          "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"]


@pytest.mark.parametrize("exports, imports, beside, libs, problems", [
    (["PyInit_Quorvex"], SYSTEM, [], [], []),
    # The C++ runtime that delvewheel put beside the module or in a .libs folder.
    (["PyInit_Quorvex"], SYSTEM + ["msvcp140-1a2b3c.dll"], ["msvcp140-1a2b3c.dll"], [], []),
    (["PyInit_Quorvex"], SYSTEM + ["msvcp140-1a2b3c.dll"], [], ["msvcp140-1a2b3c.dll"], []),
    # ... and one that the machine would have to provide.
    (["PyInit_Quorvex"], SYSTEM + ["MSVCP140.dll"], [], [],
     ["imports from MSVCP140.dll, which is not on the allow-list"]),
    # MinGW's C++ runtime left as DLLs.
    (["PyInit_Quorvex"], SYSTEM + ["libstdc++-6.dll", "libgcc_s_seh-1.dll"], [], [],
     ["imports from libstdc++-6.dll, which is not on the allow-list",
      "imports from libgcc_s_seh-1.dll, which is not on the allow-list"]),
    # Everything exported, as a linker does when nothing is marked.
    (["PyInit_Quorvex", "_ZN2qv4callEv"], SYSTEM, [], [],
     ["exports ['PyInit_Quorvex', '_ZN2qv4callEv'], not only PyInit_Quorvex"]),
    (["PyInit_Other"], SYSTEM, [], [], ["exports ['PyInit_Other'], not only PyInit_Quorvex"]),
    # Linked against another interpreter, or none.
    (["PyInit_Quorvex"], ["python311.dll", "KERNEL32.dll"], [], [],
     ["imports from python311.dll, which is not on the allow-list",
      "does not import from python312.dll"]),
])
def test_the_rule(tmp_path, exports, imports, beside, libs, problems):
    module = tmp_path / "Quorvex.cp312-win_amd64.pyd"
    module.write_bytes(b"")
    for name in beside:
        (tmp_path / name).write_bytes(b"")
    if libs:
        (tmp_path / "quorvex_plugin.libs").mkdir()
        for name in libs:
            (tmp_path / "quorvex_plugin.libs" / name).write_bytes(b"")

    assert dll_check.problems(str(module), exports, imports) == problems


OBJDUMP = """
There is an import table in .idata at 0x6d000

The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
                 Table   Stamp     Chain    Name      Thunk
 0006d000       0006d0a0 00000000 00000000 0006e4c8 0006d3f0

\tDLL Name: python312.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t418d0	   38  PyBytes_FromObject

\tDLL Name: KERNEL32.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t41a10	  279  DeleteCriticalSection

There is an export table in .edata at 0x6c000

The Export Tables (interpreted .edata section contents)

Export Flags \t\t\t0
[Ordinal/Name Pointer] Table
\t[   0] PyInit_Quorvex

The Function Table (interpreted .pdata section contents)
"""


def test_objdump_output_is_read(monkeypatch):
    class Done:
        stdout = OBJDUMP
    monkeypatch.setattr(dll_check.subprocess, "run", lambda *a, **k: Done())
    assert dll_check.read_objdump("Quorvex.pyd") == (["PyInit_Quorvex"],
                                                     ["python312.dll", "KERNEL32.dll"])

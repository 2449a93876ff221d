"""The rule of the Windows loader check (field/dll_check.py): a module exports
its PyInit_ entry point alone and imports only from the interpreter's DLL and
KERNEL32.dll and the Universal C runtime; never a C++ runtime's DLL."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "field"))
import dll_check  # noqa: E402

SYSTEM = ["python312.dll", "KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll",
          "api-ms-win-crt-heap-l1-1-0.dll"]


def off_list(*names):
    return [f"imports from {name}, which is not on the allow-list" for name in names]


@pytest.mark.parametrize("exports, imports, problems", [
    (["PyInit_Quorvex"], SYSTEM, []),
    (["PyInit_Quorvex"], [n.upper() for n in SYSTEM], []),
    # The old C runtime, and MSVC's runtime left as DLLs: a host may lack them.
    (["PyInit_Quorvex"], SYSTEM + ["msvcrt.dll"], off_list("msvcrt.dll")),
    (["PyInit_Quorvex"], SYSTEM + ["VCRUNTIME140_1.dll", "MSVCP140.dll", "ucrtbase.dll"],
     off_list("VCRUNTIME140_1.dll", "MSVCP140.dll", "ucrtbase.dll")),
    # MinGW's C++ runtime left as DLLs.
    (["PyInit_Quorvex"], SYSTEM + ["libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"],
     off_list("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll")),
    # Other system DLLs are not what a module of this kind needs.
    (["PyInit_Quorvex"], SYSTEM + ["api-ms-win-core-synch-l1-2-0.dll", "USER32.dll"],
     off_list("api-ms-win-core-synch-l1-2-0.dll", "USER32.dll")),
    # Everything exported, as a linker does when nothing is marked.
    (["PyInit_Quorvex", "_ZN2qv4callEv"], SYSTEM,
     ["exports ['PyInit_Quorvex', '_ZN2qv4callEv'], not only PyInit_Quorvex"]),
    (["PyInit_Other"], SYSTEM, ["exports ['PyInit_Other'], not only PyInit_Quorvex"]),
    # Linked against another interpreter, or none.
    (["PyInit_Quorvex"], ["python311.dll", "KERNEL32.dll"],
     off_list("python311.dll") + ["does not import from python312.dll"]),
])
def test_the_rule(exports, imports, problems):
    assert dll_check.problems("Quorvex.cp312-win_amd64.pyd", exports, imports) == problems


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

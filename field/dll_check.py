"""Checks a Windows extension module (.pyd) for what it shows the loader:
it exports its PyInit_ entry point and nothing else, and it imports only
from the interpreter's DLL, KERNEL32.dll and the Universal C runtime (the
api-ms-win-crt-* forwarders), which every Windows 10 and later has and the
interpreter itself uses. The C++ runtime is linked into the module: no
msvcrt.dll (the old C runtime), MSVC's vcruntime140/msvcp140, nor MinGW's
libstdc++, libgcc or libwinpthread, which a host's folder may not hold.

The tables of a module are read with pefile (the cross-build and Windows) or
with MinGW's objdump; the rule is one and the same.

    python field/dll_check.py [--reader objdump|pefile] MODULE.pyd ...

prints, for each module, its exports and the DLLs it imports from, and exits
non-zero when one breaks the rule."""

import argparse
import fnmatch
import os
import re
import subprocess
import sys

INTERPRETER_DLL = "python312.dll"

ALLOWED = [
    INTERPRETER_DLL,
    "kernel32.dll",
    "api-ms-win-crt-*.dll",
]


def read_objdump(path, objdump="x86_64-w64-mingw32-objdump"):
    """(exports, imported DLLs) from `objdump -p`."""
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout
    imports = re.findall(r"^\s*DLL Name: (\S+)", text, re.MULTILINE)
    exports = []
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)(?:\n\s*\n|\Z)", text, re.DOTALL)
    if table:
        for line in table.group(1).splitlines():
            match = re.match(r"\s*\[\s*\d+\]\s+(?:\+base\[\s*\d+\]\s+[0-9a-fA-F]+\s+)?(\S+)", line)
            if match:
                exports.append(match.group(1))
    return exports, imports


def read_pefile(path):
    import pefile  # on the Windows machine only

    pe = pefile.PE(path)
    exports = []
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        exports = [s.name.decode() for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name]
    imports = [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    imports += [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    return exports, imports


def entry_point(path):
    """PyInit_<module name>, the module name being the file name up to its first dot."""
    return "PyInit_" + os.path.basename(path).split(".", 1)[0]


def problems(path, exports, imports):
    """What breaks the rule, one text each."""
    found = []
    if exports != [entry_point(path)]:
        found.append(f"exports {exports}, not only {entry_point(path)}")
    for dll in imports:
        if not any(fnmatch.fnmatch(dll.lower(), p) for p in ALLOWED):
            found.append(f"imports from {dll}, which is not on the allow-list")
    if INTERPRETER_DLL not in (d.lower() for d in imports):
        found.append(f"does not import from {INTERPRETER_DLL}")
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reader", choices=["objdump", "pefile"], default="objdump")
    parser.add_argument("modules", nargs="+")
    args = parser.parse_args(argv)
    read = read_objdump if args.reader == "objdump" else read_pefile
    failed = False
    for path in args.modules:
        exports, imports = read(path)
        print(f"{os.path.basename(path)}: exports {', '.join(exports) or 'nothing'}; "
              f"imports from {', '.join(imports) or 'nothing'}")
        for problem in problems(path, exports, imports):
            print(f"  error: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

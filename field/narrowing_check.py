"""Checks the Windows cross-build for 64-bit values narrowed to 32 bits.

On 64-bit Windows `long` is 32 bits, so a 64-bit count or size that goes
through a `long` (or an `int`) silently loses its high half. GCC has no
warning for exactly that, so each source of the cross-build is compiled
once more, for syntax only, by clang for the same target with the same
flags, the MinGW-w64 headers and -Werror=shorten-64-to-32 (what MSVC's /W4
reports as C4244). Any warning fails the check.

    python field/narrowing_check.py CMAKE_BUILD_FOLDER
"""

import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys

MINGW = "x86_64-w64-mingw32"
CHECK = ["-fsyntax-only", "-Werror=shorten-64-to-32", "-Wno-unknown-warning-option"]
# GCC's options that clang does not take, with how many values follow each.
GCC_ONLY = {"-fno-keep-inline-dllexport": 0}


def mingw_include_folders():
    """The C++ and C header folders MinGW-w64's g++ searches, without GCC's
    own intrinsics (clang brings its own)."""
    listing = subprocess.run([f"{MINGW}-g++", "-std=c++20", "-E", "-x", "c++", "-", "-v"],
                             input="", capture_output=True, text=True, check=True).stderr
    lines = listing.split("#include <...> search starts here:\n", 1)[1]
    folders = [line.strip() for line in lines.split("End of search list.", 1)[0].splitlines()]
    return [os.path.normpath(f) for f in folders
            if not f.endswith(("/include", "/include-fixed")) or f.endswith(f"{MINGW}/include")]


def clang_command(entry, clang, includes):
    """The entry's compile command, run by clang for syntax only."""
    words = entry.get("arguments") or shlex.split(entry["command"])
    command = [clang, f"--target={MINGW}", "-nostdinc++", "-nostdlibinc"]
    command += [w for f in includes for w in ("-isystem", f)]
    skip = 0
    for i, word in enumerate(words[1:], 1):
        if skip:
            skip -= 1
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip = 1
        elif word in ("-c", "-MD", "-MMD"):
            pass
        elif word in GCC_ONLY:
            skip = GCC_ONLY[word]
        else:
            command.append(word)
    return command + CHECK


def check(build_folder):
    """0 when no source narrows a 64-bit value, else 1 (the warnings printed)."""
    clang = shutil.which("clang++")
    if clang is None:
        print("error: clang++ was not found (Debian: apt-get install clang)", file=sys.stderr)
        return 1
    with open(os.path.join(build_folder, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if e["file"].endswith(".cpp")]
    includes = mingw_include_folders()

    def compile_one(entry):
        done = subprocess.run(clang_command(entry, clang, includes), cwd=entry["directory"],
                              capture_output=True, text=True)
        return entry["file"], done.returncode, done.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for source, status, said in pool.map(compile_one, entries):
            if status != 0 or said.strip():
                failed += 1
                print(f"-- {os.path.relpath(source)}\n{said}", end="", file=sys.stderr)
    print(f"narrowing check: {len(entries)} sources, {failed} with a 64-to-32-bit narrowing "
          "or an error")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(check(sys.argv[1]) if len(sys.argv) == 2 else __doc__)

"""Cross-builds both modules for cp312-win_amd64 with MinGW-w64 and checks
what they show the Windows loader (field/dll_check.py).

Steps, all inside the build folder:
1. The interpreter's 3.12 headers (from the interpreter that runs this
   script) are staged without their own configuration header, and
   field/pyconfig.h (the Windows facts) takes its place.
2. An import library of python312.dll, libpython312.a, is made with dlltool
   from the API that the headers declare (PyAPI_FUNC and PyAPI_DATA).
3. The project's own CMakeLists.txt is configured with the MinGW toolchain
   (field/mingw-w64.cmake), warnings as errors, and built: whatever sources it
   lists are built for Windows too.
4. Each source is compiled once more by clang for the same target, for
   syntax only, with 64-to-32-bit narrowing as an error
   (field/narrowing_check.py), and each .pyd is checked with objdump.
5. With --install FOLDER, the modules are installed there as `pip install .`
   lays them out (CMake's install, then the Python packages that
   pyproject.toml's wheel.packages names), for the Windows suite;
   --test-probe builds the tests' probe module too.

    python field/windows_cross_build.py [--test-probe] [--install FOLDER] [BUILD_FOLDER]
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIELD = os.path.join(ROOT, "field")
MINGW = "x86_64-w64-mingw32"

sys.path.insert(0, FIELD)
import dll_check  # noqa: E402
import narrowing_check  # noqa: E402


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    subprocess.run(command, check=True, **kwargs)


def stage_headers(folder):
    """The interpreter's headers without pyconfig.h, with ours in its place."""
    source = sysconfig.get_paths()["include"]
    if sys.version_info[:2] != (3, 12):
        sys.exit(f"error: the headers must be those of Python 3.12, not {sys.version}")
    target = os.path.join(folder, "include")
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target, ignore=shutil.ignore_patterns("pyconfig.h"))
    shutil.copy2(os.path.join(FIELD, "pyconfig.h"), target)
    return target


DECLARATION = re.compile(
    r"\bPyAPI_(FUNC|DATA)\s*\(((?:[^()]|\([^()]*\))*)\)\s*"  # PyAPI_FUNC(type)
    r"(?:(?:_Py_NO_RETURN|Py_GCC_ATTRIBUTE\s*\(\([^()]*\)\))\s+)*"  # attributes before the name
    r"[\s*(]*(\w+)")


def declared_api(include):
    """{name: is_data} of the API declared by the public headers (the
    internal ones are the core's own)."""
    api = {}
    for path in glob.glob(os.path.join(include, "**", "*.h"), recursive=True):
        if os.sep + "internal" + os.sep in path:
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.DOTALL)
        for kind, _, name in DECLARATION.findall(text):
            api[name] = api.get(name, False) or kind == "DATA"
    return api


def import_library(folder, include):
    api = declared_api(include)
    definition = os.path.join(folder, "python312.def")
    with open(definition, "w", encoding="ascii") as f:
        f.write("LIBRARY python312.dll\nEXPORTS\n")
        for name in sorted(api):
            f.write(f"    {name}{' DATA' if api[name] else ''}\n")
    library = os.path.join(folder, "libpython312.a")
    run([f"{MINGW}-dlltool", "--dllname", "python312.dll", "--def", definition,
         "--output-lib", library])
    print(f"== import library of {len(api)} declared names: {library}")
    return library


def build(folder, include, library, test_probe):
    binary = os.path.join(folder, "cmake")
    run(["cmake", "-S", ROOT, "-B", binary, "-G", "Ninja",
         f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(FIELD, 'mingw-w64.cmake')}",
         "-DCMAKE_BUILD_TYPE=Release",
         "-DQUORVEX_WERROR=ON",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
         f"-DQUORVEX_TEST_PROBE={'ON' if test_probe else 'OFF'}",
         f"-DPython_EXECUTABLE={sys.executable}",
         f"-DPython_INCLUDE_DIR={include}",
         f"-DPython_LIBRARY={library}"])
    run(["cmake", "--build", binary])
    # Named NAME.pyd, which the Windows interpreter imports as it does
    # NAME.cp312-win_amd64.pyd.
    modules = sorted(glob.glob(os.path.join(binary, "**", "*.pyd"), recursive=True))
    if not modules:
        sys.exit("error: the build made no .pyd")
    return modules


def wheel_packages():
    """The folders of Python packages that the wheel takes from the source
    tree (pyproject.toml's wheel.packages), beside what CMake installs."""
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["tool"]["scikit-build"].get("wheel", {}).get("packages", [])


def install(folder, target):
    """The built modules laid out in `target` as a wheel holds them, and
    nothing else (a module dropped from the build does not linger): CMake's
    install, then each package of wheel.packages copied in under its own
    name, so a package whose native part CMake installs gets its Python
    files too."""
    shutil.rmtree(target, ignore_errors=True)
    run(["cmake", "--install", os.path.join(folder, "cmake"), "--prefix", target])
    for package in wheel_packages():
        shutil.copytree(os.path.join(ROOT, package),
                        os.path.join(target, os.path.basename(package.rstrip("/"))),
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"),
                        dirs_exist_ok=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--test-probe", action="store_true",
                        help="also build the tests' probe module _quorvex_probe")
    parser.add_argument("--install", metavar="FOLDER",
                        help="install the modules there, as a wheel lays them out")
    parser.add_argument("folder", nargs="?", default=os.path.join(ROOT, "build", "windows"))
    args = parser.parse_args(argv)
    folder = os.path.abspath(args.folder)
    os.makedirs(folder, exist_ok=True)
    for tool in (f"{MINGW}-g++", f"{MINGW}-dlltool", f"{MINGW}-objdump"):
        if shutil.which(tool) is None:
            sys.exit(f"error: {tool} was not found (Debian: apt-get install mingw-w64)")
    include = stage_headers(folder)
    library = import_library(folder, include)
    modules = build(folder, include, library, args.test_probe)
    names = {os.path.basename(m).split(".", 1)[0] for m in modules}
    missing = {"Quorvex", "Add_strategy_Quorvex"} - names
    if missing:
        sys.exit(f"error: not built: {', '.join(sorted(missing))}")
    print("== 64-bit values narrowed to 32 bits, as the Windows target sees them")
    status = narrowing_check.check(os.path.join(folder, "cmake"))
    print("== what each module shows the Windows loader")
    status = dll_check.main(["--reader", "objdump", *modules]) or status
    if status == 0 and args.install:
        install(folder, os.path.abspath(args.install))
    return status


if __name__ == "__main__":
    sys.exit(main())

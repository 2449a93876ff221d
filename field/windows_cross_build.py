"""Cross-builds the modules for cp312-win_amd64 on the Universal C runtime
with zig's clang (the PyPI package ziglang), packs the wheel and the release
zip (field/windows_wheel.py) and checks what each module shows the Windows
loader (field/dll_check.py).

Steps, all inside the build folder:
1. The interpreter's 3.12 headers (from the interpreter that runs this
   script) are staged without their own configuration header, and
   field/pyconfig.h (the Windows facts) takes its place.
2. An import library of python312.dll, libpython312.a, is made with zig's
   dlltool from the API that the headers declare (PyAPI_FUNC and PyAPI_DATA).
3. The project's own CMakeLists.txt is configured with the zig toolchain
   (field/zig-windows.cmake), warnings as errors and 64-to-32-bit narrowing
   as an error, and built: whatever sources it lists are built for Windows
   too, each module with its version resource.
4. Each .pyd is checked for its exports and DLLs, CMake installs the modules
   into a staging folder, and the wheel and the release zip are packed into
   the dist folder (default: dist/ of the project).
5. With --install FOLDER, the wheel is installed there by pip for win_amd64,
   as a user's pip installs it, for the Windows suite; --test-probe builds
   the tests' probe modules too, installed beside the wheel's (never in it).

    python field/windows_cross_build.py [--test-probe] [--install FOLDER]
                                        [--dist FOLDER] [--again FOLDER] [BUILD_FOLDER]

With --again FOLDER, a second build from scratch in another folder must
pack the same bytes (SOURCE_DATE_EPOCH, else the last commit's time, is
every archive entry's time).

A virtual environment may be active: the build takes nothing from the
interpreter that runs it except its headers and its version.
"""

import argparse
import filecmp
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
TARGET = "x86_64-windows-gnu"
SOABI = "cp312-win_amd64"
# What zig runs for CMake, each under the name CMake calls it by.
ZIG_TOOLS = {"cc": ["cc", "-target", TARGET], "c++": ["c++", "-target", TARGET],
             "ar": ["ar"], "ranlib": ["ranlib"], "rc": ["rc"], "dlltool": ["dlltool"]}

sys.path.insert(0, FIELD)
import dll_check  # noqa: E402
import windows_wheel  # noqa: E402


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    subprocess.run(command, check=True, **kwargs)


def build_environment():
    """This process's environment without an active virtual environment's
    marks: CMake's FindPython would otherwise take the venv's interpreter
    and its Linux link flags (-ldl) for the Windows modules."""
    env = dict(os.environ)
    env.pop("VIRTUAL_ENV", None)
    env.pop("PYTHONHOME", None)
    return env


def zig_wrappers(folder):
    """A folder of small programs that run zig's tools for the Windows target
    through this interpreter's ziglang; zig's cache stays under build/."""
    try:
        import ziglang  # noqa: F401
    except ImportError:
        sys.exit("error: the Python package ziglang was not found "
                 "(pip install ziglang==0.17.1; ./run installs it)")
    target = os.path.join(folder, "zig-bin")
    os.makedirs(target, exist_ok=True)
    cache = os.path.join(ROOT, "build", "zig-cache")
    for name, words in ZIG_TOOLS.items():
        path = os.path.join(target, name)
        quoted = " ".join(f"'{w}'" for w in [sys.executable, "-m", "ziglang", *words])
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n"
                    f"export ZIG_GLOBAL_CACHE_DIR='{cache}/global'\n"
                    f"export ZIG_LOCAL_CACHE_DIR='{cache}/local'\n"
                    f'exec {quoted} "$@"\n')
        os.chmod(path, 0o755)
    return target


def project_version():
    """The release, from where it is stated (pyproject.toml's version regex input)."""
    with open(os.path.join(ROOT, "odds", "quorvex_odds", "_version.py"), encoding="utf-8") as f:
        match = re.search(r'^__version__ = "([^"]+)"', f.read(), re.MULTILINE)
    if match is None:
        sys.exit("error: odds/quorvex_odds/_version.py states no __version__")
    return match.group(1)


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


def import_library(folder, include, tools):
    api = declared_api(include)
    definition = os.path.join(folder, "python312.def")
    with open(definition, "w", encoding="ascii") as f:
        f.write("LIBRARY python312.dll\nEXPORTS\n")
        for name in sorted(api):
            f.write(f"    {name}{' DATA' if api[name] else ''}\n")
    library = os.path.join(folder, "libpython312.a")
    run([os.path.join(tools, "dlltool"), "-m", "i386:x86-64", "-D", "python312.dll",
         "-d", definition, "-l", library])
    print(f"== import library of {len(api)} declared names: {library}")
    return library


def build(folder, include, library, tools, test_probe):
    binary = os.path.join(folder, "cmake")
    env = build_environment()
    run(["cmake", "-S", ROOT, "-B", binary, "-G", "Ninja",
         f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(FIELD, 'zig-windows.cmake')}",
         f"-DQUORVEX_ZIG_BIN={tools}",
         "-DCMAKE_BUILD_TYPE=Release",
         "-DQUORVEX_WERROR=ON",
         # On 64-bit Windows long is 32 bits: a 64-bit value narrowed to it
         # loses its high half there and nowhere else.
         "-DCMAKE_CXX_FLAGS=-Werror=shorten-64-to-32",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
         "-DSKBUILD_PROJECT_NAME=quorvex_plugin",
         f"-DSKBUILD_PROJECT_VERSION={project_version()}",
         f"-DQUORVEX_TEST_PROBE={'ON' if test_probe else 'OFF'}",
         "-DPython_FIND_VIRTUALENV=STANDARD",
         f"-DPython_EXECUTABLE={sys.executable}",
         f"-DPython_INCLUDE_DIR={include}",
         f"-DPython_LIBRARY={library}",
         f"-DPython_SOABI={SOABI}"], env=env)
    run(["cmake", "--build", binary], env=env)
    modules = sorted(glob.glob(os.path.join(binary, "**", "*.pyd"), recursive=True))
    if not modules:
        sys.exit("error: the build made no .pyd")
    return modules


def wheel_packages():
    """The folders of Python packages that the wheel takes from the source
    tree (pyproject.toml's wheel.packages), beside what CMake installs."""
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["tool"]["scikit-build"].get("wheel", {}).get("packages", [])


def stage(folder, target, component):
    """The modules of one CMake install component laid out in `target` as a
    wheel holds them, and nothing else (a module dropped from the build does
    not linger): CMake's install, then, for the product, each package of
    wheel.packages copied in under its own name, so a package whose native
    part CMake installs gets its Python files too."""
    shutil.rmtree(target, ignore_errors=True)
    run(["cmake", "--install", os.path.join(folder, "cmake"), "--prefix", target,
         "--component", component])
    if component != "Unspecified":
        return
    for package in wheel_packages():
        shutil.copytree(os.path.join(ROOT, package),
                        os.path.join(target, os.path.basename(package.rstrip("/"))),
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"),
                        dirs_exist_ok=True)


def install(wheel, probe, target):
    """The wheel installed into `target` by pip for win_amd64, as a user
    installs it, and the tests' probe modules beside it."""
    shutil.rmtree(target, ignore_errors=True)
    run([sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check",
         "--no-deps", "--no-index", "--target", target, "--platform", "win_amd64",
         "--python-version", "3.12", "--implementation", "cp", "--only-binary=:all:", wheel])
    if probe is not None:
        shutil.copytree(probe, target, dirs_exist_ok=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--test-probe", action="store_true",
                        help="also build the tests' probe modules (never put in the wheel)")
    parser.add_argument("--install", metavar="FOLDER",
                        help="install the wheel there (pip, for win_amd64), with the probe")
    parser.add_argument("--dist", metavar="FOLDER", default=os.path.join(ROOT, "dist"),
                        help="where the wheel and the release zip go (default: dist)")
    parser.add_argument("--again", metavar="FOLDER",
                        help="build once more from scratch in FOLDER and require the same "
                             "wheel and release zip, byte for byte")
    parser.add_argument("folder", nargs="?", default=os.path.join(ROOT, "build", "windows"))
    args = parser.parse_args(argv)
    folder = os.path.abspath(args.folder)
    made = build_and_pack(folder, args.test_probe, os.path.abspath(args.dist))
    if made is None:
        return 1
    wheel, release, probe = made
    print(f"== wheel: {wheel}\n== release zip for a frozen host: {release}")
    if args.again:
        if not same_build_again(os.path.abspath(args.again), args.test_probe, [wheel, release]):
            return 1
    if args.install:
        install(wheel, probe, os.path.abspath(args.install))
    return 0


def same_build_again(folder, test_probe, made):
    """True when a second build from scratch in another folder packs the same bytes."""
    shutil.rmtree(folder, ignore_errors=True)
    print(f"== the same build again, from scratch, in {folder}")
    again = build_and_pack(folder, test_probe, os.path.join(folder, "dist"))
    if again is None:
        return False
    for first, second in zip(made, again[:2]):
        if not filecmp.cmp(first, second, shallow=False):
            print(f"error: two builds of the same sources differ: {first} and {second}")
            return False
        print(f"reproducible: {os.path.basename(first)} the same from both builds")
    return True


def build_and_pack(folder, test_probe, dist):
    """(wheel, release zip, staged probe folder or None), or None when a
    module breaks the loader's rule."""
    os.makedirs(folder, exist_ok=True)
    tools = zig_wrappers(folder)
    include = stage_headers(folder)
    library = import_library(folder, include, tools)
    modules = build(folder, include, library, tools, test_probe)
    names = {os.path.basename(m).split(".", 1)[0] for m in modules}
    missing = {"Quorvex", "Add_strategy_Quorvex", "_chain"} - names
    if missing:
        sys.exit(f"error: not built: {', '.join(sorted(missing))}")
    print("== narrowing: every source compiled by clang with -Werror=shorten-64-to-32")
    print("== what each module shows the Windows loader")
    if dll_check.main(["--reader", "pefile", *modules]) != 0:
        return None
    staged = os.path.join(folder, "staged")
    stage(folder, staged, "Unspecified")
    wheel, release = windows_wheel.pack(staged, dist)
    probe = None
    if test_probe:
        probe = os.path.join(folder, "staged-probe")
        stage(folder, probe, "test_probe")
    return wheel, release, probe


if __name__ == "__main__":
    sys.exit(main())

"""Packs the cross-built modules into the cp312-win_amd64 wheel and the
release zip for an already-frozen host, byte for byte the same from one
build to the next.

- The wheel's metadata (METADATA, entry points, licence files) comes from
  the project's own build backend (scikit-build-core's
  prepare_metadata_for_build_wheel), so it is the metadata of the wheel that
  `pip install .` builds; only WHEEL's tag says Windows.
- Every entry has the time of SOURCE_DATE_EPOCH (else of the last commit,
  else 1980-01-01), fixed permissions, and the entries come in sorted order:
  nothing of the build folder's history (file times, listing order) reaches
  the archive.

    python field/windows_wheel.py STAGED_FOLDER DIST_FOLDER
    python field/windows_wheel.py --release-zip FOLDER   # from the wheel in FOLDER
"""

import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAG = "cp312-cp312-win_amd64"
# The modules that a host that is already frozen takes from the release zip:
# the two it imports, with their stubs.
HOST_MODULES = ("Quorvex", "Add_strategy_Quorvex")
EARLIEST = 315532800  # 1980-01-01, the first time a zip entry can hold


def source_date_epoch():
    """The archive entries' time: SOURCE_DATE_EPOCH, else the last commit's."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None:
        done = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True)
        value = done.stdout.strip() if done.returncode == 0 else ""
    try:
        return max(EARLIEST, int(value))
    except ValueError:
        return EARLIEST


def backend_metadata(folder):
    """The dist-info folder that the build backend writes for this project."""
    code = ("import sys, scikit_build_core.build as b; "
            "print(b.prepare_metadata_for_build_wheel(sys.argv[1]))")
    done = subprocess.run([sys.executable, "-c", code, folder], cwd=ROOT, check=True,
                          capture_output=True, text=True)
    return os.path.join(folder, done.stdout.strip().splitlines()[-1])


def tree(folder):
    """{archive name: path} of every file under `folder`."""
    files = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            files[os.path.relpath(path, folder).replace(os.sep, "/")] = path
    return files


def write_zip(target, entries, epoch):
    """A zip of `entries` ({name: bytes}) in name order, each with the same
    time and mode; written beside the target, then moved into its place."""
    stamp = time.gmtime(epoch)[:6]
    partial = target + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            info.create_system = 3  # Unix, so the mode above is read as one
            archive.writestr(info, entries[name], compresslevel=9)
    os.replace(partial, target)


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def wheel_entries(staged, dist_info):
    """{name: bytes} of the wheel: the staged modules and packages, then the
    dist-info with WHEEL and RECORD made here."""
    entries = {}
    for name, path in tree(staged).items():
        with open(path, "rb") as f:
            entries[name] = f.read()
    info_name = os.path.basename(dist_info)
    for name, path in tree(dist_info).items():
        if name in ("WHEEL", "RECORD"):
            continue
        with open(path, "rb") as f:
            entries[f"{info_name}/{name}"] = f.read()
    entries[f"{info_name}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: quorvex field/windows_wheel.py\n"
        f"Root-Is-Purelib: false\nTag: {TAG}\n").encode()
    record = f"{info_name}/RECORD"
    lines = [record_line(name, entries[name]) for name in sorted(entries)]
    entries[record] = ("\n".join(lines + [f"{record},,"]) + "\n").encode()
    return entries


def release_entries(staged):
    """{name: bytes} of the release zip: the host's two modules and their stubs, and
    the licence, all at the top, as they go into a frozen host's folder."""
    entries = {}
    for name, path in tree(staged).items():
        if "/" not in name and name.split(".", 1)[0] in HOST_MODULES and \
                name.endswith((".pyd", ".pyi")):
            with open(path, "rb") as f:
                entries[name] = f.read()
    with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
        entries["LICENSE"] = f.read()
    return entries


def pack(staged, dist):
    """(wheel path, release zip path) made in `dist` from the staged install."""
    os.makedirs(dist, exist_ok=True)
    epoch = source_date_epoch()
    with tempfile.TemporaryDirectory() as folder:
        dist_info = backend_metadata(folder)
        stem = os.path.basename(dist_info)[:-len(".dist-info")]
        wheel = os.path.join(dist, f"{stem}-{TAG}.whl")
        write_zip(wheel, wheel_entries(staged, dist_info), epoch)
    release = os.path.join(dist, f"{stem}-frozen-host-win_amd64.zip")
    write_zip(release, release_entries(staged), epoch)
    return wheel, release


def release_from_wheel(folder):
    """The release zip made beside the one cp312-win_amd64 wheel in `folder`
    (a wheel built elsewhere, such as the MSVC one)."""
    wheels = [n for n in os.listdir(folder) if n.endswith(f"-{TAG}.whl")]
    if len(wheels) != 1:
        sys.exit(f"error: {folder} holds {len(wheels)} {TAG} wheels, not one")
    stem = wheels[0][:-len(f"-{TAG}.whl")]
    with tempfile.TemporaryDirectory() as staged:
        with zipfile.ZipFile(os.path.join(folder, wheels[0])) as wheel:
            wheel.extractall(staged)
        release = os.path.join(folder, f"{stem}-frozen-host-win_amd64.zip")
        write_zip(release, release_entries(staged), source_date_epoch())
    return release


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--release-zip":
        print(release_from_wheel(sys.argv[2]))
    elif len(sys.argv) == 3:
        for made in pack(sys.argv[1], sys.argv[2]):
            print(made)
    else:
        sys.exit(__doc__)

"""The Windows wheel and the release zip as field/windows_wheel.py packs
them: the same bytes from two builds whose files differ only in their times
and in the order they were made, entries a pip can verify, and the release
zip holding the host's two modules and nothing of the companion."""

import base64
import hashlib
import os
import pathlib
import sys
import zipfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "field"))
import windows_wheel  # noqa: E402

if sys.platform == "win32":
    pytest.skip("the wheel is packed on the Linux side (./run windows)", allow_module_level=True)

FILES = {
    "Quorvex.pyd": b"MZ strategy",
    "Quorvex.pyi": b"def Quorvex_Simulator(): ...\n",
    "Quorvex-stubs/__init__.pyi": b"def Quorvex_Simulator(): ...\n",
    "Add_strategy_Quorvex.pyd": b"MZ installer",
    "Add_strategy_Quorvex.pyi": b"base_path: str\n",
    "quorvex_odds/__init__.py": b"from ._version import __version__\n",
    "quorvex_odds/_chain.pyd": b"MZ chain",
    "quorvex_pyinstaller/hook-Quorvex.py": b"hiddenimports = ['json']\n",
}


def staged(folder, order, mtime):
    for name in order:
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(FILES[name])
        os.utime(path, (mtime, mtime))
    return folder


@pytest.fixture
def two_builds(tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    made = []
    for name, order, mtime in [("a", sorted(FILES), 1_000_000_000),
                               ("b", sorted(FILES, reverse=True), 1_800_000_000)]:
        folder = staged(tmp_path / name / "staged", order, mtime)
        made.append(windows_wheel.pack(str(folder), str(tmp_path / name / "dist")))
    return made


def test_two_builds_pack_the_same_bytes(two_builds):
    (wheel_a, release_a), (wheel_b, release_b) = two_builds
    for first, second in [(wheel_a, wheel_b), (release_a, release_b)]:
        with open(first, "rb") as f, open(second, "rb") as g:
            assert f.read() == g.read(), os.path.basename(first)
    with zipfile.ZipFile(wheel_a) as wheel:
        assert {info.date_time for info in wheel.infolist()} == {(2023, 11, 14, 22, 13, 20)}
        names = wheel.namelist()
    assert names == sorted(names)


def test_the_wheel_is_what_pip_installs_for_windows(two_builds):
    wheel_path = two_builds[0][0]
    assert os.path.basename(wheel_path).endswith("-cp312-cp312-win_amd64.whl")
    with zipfile.ZipFile(wheel_path) as wheel:
        info = next(n.split("/")[0] for n in wheel.namelist() if n.endswith(".dist-info/WHEEL"))
        assert "Tag: cp312-cp312-win_amd64" in wheel.read(f"{info}/WHEEL").decode()
        metadata = wheel.read(f"{info}/METADATA").decode()
        assert "License-Expression: MIT" in metadata
        assert f"{info}/licenses/LICENSE" in wheel.namelist()
        assert "pyinstaller40" in wheel.read(f"{info}/entry_points.txt").decode()
        rows = [line.split(",") for line in wheel.read(f"{info}/RECORD").decode().splitlines()]
        recorded = {name for name, _, _ in rows}
        assert recorded == set(wheel.namelist())
        for name, digest, size in rows:
            if name == f"{info}/RECORD":
                assert (digest, size) == ("", "")
                continue
            data = wheel.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            assert (digest, int(size)) == (f"sha256={expected.decode()}", len(data)), name


def test_the_release_zip_holds_the_hosts_two_modules_and_the_licence(two_builds):
    with zipfile.ZipFile(two_builds[0][1]) as release:
        assert release.namelist() == ["Add_strategy_Quorvex.pyd", "Add_strategy_Quorvex.pyi",
                                      "LICENSE", "Quorvex.pyd", "Quorvex.pyi"]
        assert release.read("Quorvex.pyd") == FILES["Quorvex.pyd"]


def test_a_wheel_built_elsewhere_gives_the_same_release_zip(two_builds, tmp_path):
    wheel, release = two_builds[0]
    folder = tmp_path / "wheelhouse"
    folder.mkdir()
    (folder / os.path.basename(wheel)).write_bytes(pathlib.Path(wheel).read_bytes())
    again = windows_wheel.release_from_wheel(str(folder))
    with open(again, "rb") as f, open(release, "rb") as g:
        assert f.read() == g.read()

"""What a user and a package index see of a release: the installed
distribution's metadata, the source distribution as the index checks it, and
the workflow that builds and publishes the Windows wheel."""

import importlib.metadata
import importlib.util
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKFLOW = os.path.join(ROOT, ".github", "workflows", "windows-wheels.yml")
DISTRIBUTION = "quorvex-plugin"


def release_tool(module):
    """The release tools come with the dependency group dev (./run), not with
    the Windows interpreter's test dependencies."""
    if sys.platform == "win32":
        pytest.skip("the release tools run on the Linux side (./run test)")
    if importlib.util.find_spec(module) is None:
        pytest.fail(f"{module} is not installed (the dependency group release lists it)")


def test_the_installed_metadata_names_licence_version_and_dependencies():
    import quorvex_odds

    metadata = importlib.metadata.metadata(DISTRIBUTION)
    assert metadata["Metadata-Version"] == "2.4"
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert metadata["Version"] == quorvex_odds.__version__
    assert metadata["Description-Content-Type"] == "text/markdown"
    assert metadata.get_payload().startswith("# Quorvex plug-in")
    assert any(r.startswith("numpy") for r in metadata.get_all("Requires-Dist"))
    assert metadata["Requires-Python"] in (">=3.12,<3.13", "<3.13,>=3.12")
    files = [str(f) for f in importlib.metadata.files(DISTRIBUTION)]
    assert any(f.endswith(".dist-info/licenses/LICENSE") for f in files)


def test_the_modules_show_the_host_nothing_new():
    # The release is told by the distribution and, on Windows, by the file's
    # version resource: the host's two modules gain no attribute.
    import Add_strategy_Quorvex
    import Quorvex

    for module in (Quorvex, Add_strategy_Quorvex):
        assert not any("version" in name.lower() for name in vars(module)), module


@pytest.mark.slow
def test_the_source_distribution_passes_the_index_check(tmp_path):
    release_tool("build")
    release_tool("twine")
    subprocess.run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir",
                    str(tmp_path), ROOT], check=True, capture_output=True, timeout=600)
    sdists = list(tmp_path.glob("*.tar.gz"))
    assert len(sdists) == 1
    checked = subprocess.run([sys.executable, "-m", "twine", "check", "--strict", str(sdists[0])],
                             capture_output=True, text=True, timeout=300)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "PASSED" in checked.stdout


def test_the_workflow_is_a_valid_github_workflow():
    release_tool("check_jsonschema")
    done = subprocess.run([sys.executable, "-m", "check_jsonschema", "--builtin-schema",
                           "vendor.github-workflows", WORKFLOW],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_workflow_builds_the_one_windows_identifier():
    release_tool("cibuildwheel")
    env = {k: v for k, v in os.environ.items() if not k.startswith("CIBW_")}
    done = subprocess.run([sys.executable, "-m", "cibuildwheel", "--print-build-identifiers",
                           "--platform", "windows", ROOT], capture_output=True, text=True,
                          timeout=300, env=env, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["cp312-win_amd64"]


def test_the_workflow_publishes_only_a_release_through_trusted_publishing():
    release_tool("check_jsonschema")  # which brings ruamel.yaml
    import tomllib

    from ruamel.yaml import YAML

    with open(WORKFLOW, encoding="utf-8") as f:
        workflow = YAML(typ="safe").load(f)
    assert workflow["on"]["release"] == {"types": ["published"]}
    assert workflow["permissions"] == {"contents": "read"}
    jobs = workflow["jobs"]
    assert {"wheel", "sdist", "publish"} <= set(jobs)
    publish = jobs["publish"]
    assert set(publish["needs"]) == {"wheel", "sdist"}
    assert "release" in publish["if"]
    assert publish["permissions"]["id-token"] == "write"
    steps = " ".join(str(s.get("uses", "")) + str(s.get("with", "")) for s in publish["steps"])
    assert "pypa/gh-action-pypi-publish" in steps and "password" not in steps
    wheel_steps = " ".join(str(s.get("run", "")) for s in jobs["wheel"]["steps"])
    assert "cibuildwheel==" in wheel_steps and "SOURCE_DATE_EPOCH" in wheel_steps
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        windows = tomllib.load(f)["tool"]["cibuildwheel"]["windows"]
    assert "delvewheel==" in windows["before-build"]

"""The installer trusts only what is the user's own: another local user's
folder, journal or lock, wherever the installer might look for its own, never
changes what a run writes, and never holds it up; a run with no folder of its
own patches the host's files all the same, and makes no folder anywhere else.

The runs give up root for the user nobody (and the other user is uid 1001),
so they need the suite to run as root."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

from installer_support import MODULE, PAGE, SCRIPT, make_folder, read_bytes, run_python, \
    snapshot, whole_states

pytestmark = pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                                reason="runs as other users, which needs root")

VICTIM, OTHER = 65534, 1001
WHOLE = whole_states()


def old_key(path):
    return hashlib.sha256(os.fsencode(os.path.realpath(path))).hexdigest()[:32]


def identity_key(path):
    folder, name = os.path.split(os.path.realpath(path))
    status = os.stat(folder)
    return hashlib.sha256(os.fsencode(f"{status.st_dev}:{status.st_ino}:{name}")).hexdigest()[:32]


def owned(path, uid, mode):
    os.chown(path, uid, uid)
    os.chmod(path, mode)


def plant(folder, targets):
    """Another user's journals and locks for `targets` in `folder`: each
    journal would put that user's text in place of the file."""
    for target in targets:
        text = read_bytes(target)
        journal = b"Add_strategy_Quorvex journal 1\n9 %d\n<script>\n" % (len(text) + 1) + text + b"!"
        for key in {old_key(target), identity_key(target)}:
            for suffix, data in ((".journal", journal), (".lock", b"")):
                path = os.path.join(folder, key + suffix)
                with open(path, "wb") as f:
                    f.write(data)
                owned(path, OTHER, 0o666)


@pytest.fixture
def world(tmp_path_factory):
    """A tree that other users can reach: the host's folder (its files open
    to the user nobody), a shared temporary folder, a state folder, a home,
    and the run's current directory."""
    root = tempfile.mkdtemp(prefix="installer-trust-")
    os.chmod(root, 0o755)
    places = {name: os.path.join(root, name) for name in ("host", "tmp", "state", "home", "cwd")}
    for path in places.values():
        os.mkdir(path)
        os.chmod(path, 0o777)
    os.chmod(places["tmp"], 0o1777)
    make_folder(places["host"])
    for name in (PAGE, SCRIPT):
        os.chmod(os.path.join(places["host"], name), 0o666)
    yield places
    shutil.rmtree(root)


def other_users_folder(parent, *, uid=OTHER, mode=0o777, link=False):
    """Add_strategy_Quorvex in `parent`, made by another user (or as told),
    with journals and locks planted for the host's files; or a link by that
    name to such a folder."""
    os.makedirs(parent, exist_ok=True)
    os.chmod(parent, 0o777)
    folder = os.path.join(parent, MODULE)
    if link:
        target = folder + "-elsewhere"
        os.mkdir(target)
        os.symlink(target, folder)
        folder = target
    else:
        os.mkdir(folder)
    owned(folder, uid, mode)
    return folder


def hold_locks(folder):
    """A process of the other user holding every lock file in `folder`, until
    its input closes."""
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import fcntl, os, sys
        files = [open(os.path.join({folder!r}, n), "rb") for n in os.listdir({folder!r})
                 if n.endswith(".lock")]
        os.setgid({OTHER}); os.setuid({OTHER})
        for f in files:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        print("held", flush=True)
        sys.stdin.read()
    """)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def import_as_victim(places, environment):
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_STATE_HOME", "LOCALAPPDATA", "HOME", "TMPDIR")}
    env.update(environment)
    return run_python(f"""
        import fcntl, functools, hashlib, io, os, sys, tempfile, time
        os.chdir({places["cwd"]!r})
        os.setgid({VICTIM}); os.setuid({VICTIM})
        sys.path.insert(0, {places["host"]!r})
        import {MODULE}
    """, env=env)


# (case, how the other user's folder is laid where the run looks, the run's
# environment). Every folder laid holds the other user's journals and locks.
CASES = [
    ("no home, a shared temporary folder",
     lambda p: other_users_folder(p["tmp"]),
     lambda p: {"HOME": "/nonexistent", "TMPDIR": p["tmp"]}),
    ("another user's folder in the state folder",
     lambda p: other_users_folder(p["state"]),
     lambda p: {"HOME": "/nonexistent", "XDG_STATE_HOME": p["state"], "TMPDIR": p["tmp"]}),
    ("another user's folder under the home",
     lambda p: other_users_folder(os.path.join(p["home"], ".local", "state")),
     lambda p: {"HOME": p["home"], "TMPDIR": p["tmp"]}),
    ("a link to another user's folder",
     lambda p: other_users_folder(p["state"], link=True),
     lambda p: {"HOME": "/nonexistent", "XDG_STATE_HOME": p["state"]}),
    ("the user's own folder, open to all",
     lambda p: other_users_folder(p["state"], uid=VICTIM, mode=0o777),
     lambda p: {"HOME": "/nonexistent", "XDG_STATE_HOME": p["state"]}),
    ("the user's own folder, with another user's journals in it",
     lambda p: other_users_folder(p["state"], uid=VICTIM, mode=0o700),
     lambda p: {"HOME": "/nonexistent", "XDG_STATE_HOME": p["state"]}),
    ("the user's own folder in a relative state folder",
     lambda p: other_users_folder(os.path.join(p["cwd"], "state"), uid=VICTIM, mode=0o700),
     lambda p: {"HOME": "state", "XDG_STATE_HOME": "state"}),
]


@pytest.mark.parametrize("lay, environment", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_another_users_files_never_change_the_run(world, lay, environment):
    planted_folder = lay(world)
    plant(planted_folder, [os.path.join(world["host"], n) for n in (PAGE, SCRIPT)])
    planted = snapshot(planted_folder)
    cwd_before = sorted(os.listdir(world["cwd"]))
    holder = hold_locks(planted_folder)
    try:
        done = import_as_victim(world, environment(world))
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)

    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(world["host"], name)) == WHOLE[name][-1]
    assert snapshot(planted_folder) == planted
    assert sorted(os.listdir(world["cwd"])) == cwd_before


def test_with_no_folder_to_be_had_the_files_are_patched_and_no_folder_is_made(world):
    """No home, no state folder, a temporary folder that cannot be written:
    the run patches in place, and makes nothing in its current directory."""
    os.chmod(world["tmp"], 0o755)
    done = import_as_victim(world, {"HOME": "/nonexistent", "TMPDIR": world["tmp"]})

    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(world["host"], name)) == WHOLE[name][-1]
    assert os.listdir(world["cwd"]) == [] and os.listdir(world["tmp"]) == []
    assert [n for n in os.listdir(world["host"]) if n.startswith(".")] == []


def test_a_run_makes_its_own_folder_private(world):
    done = import_as_victim(world, {"HOME": "/nonexistent", "XDG_STATE_HOME": world["state"]})

    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    status = os.lstat(os.path.join(world["state"], MODULE))
    assert (status.st_uid, status.st_mode & 0o7777) == (VICTIM, 0o700)
    for name in (PAGE, SCRIPT):
        assert read_bytes(os.path.join(world["host"], name)) == WHOLE[name][-1]

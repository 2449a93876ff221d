"""The installer's torture runs, as a host and its users would break it
(run by hand: `.venv/bin/python tests/installer/findings.py [NAME...]`, as
root for the small file system and the append-only folder; the names are in
FINDINGS). Unlike the tests, these
race real kills and writers against the run on purpose, and print what they
found: files that are neither as they were nor whole after one step, and
fresh or scratch files left behind after the next run, which runs under
another folder of its own (another user's, or one cleared since)."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installer_support import (MODULE, PAGE, SCRIPT, expected_page, fixture_text,  # noqa: E402
                               make_folder, on_disk, page_step1, page_step2, whole_states)

ORIGINAL = {PAGE: fixture_text(PAGE), SCRIPT: fixture_text(SCRIPT)}
WHOLE = whole_states()


def importing(folder):
    code = f"import sys\nsys.path.insert(0, {str(folder)!r})\nimport {MODULE}\n"
    return [sys.executable, "-c", code]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def left_over(folder, state):
    fresh = [n for n in os.listdir(folder) if ".quorvex-" in n]
    kept = [n for n in os.listdir(state) if not n.endswith(".lock")] if os.path.isdir(state) else []
    return len(fresh) + len(kept)


def run_span(work, big_page=False):
    """How long a whole import takes here, the longest of three."""
    spans = []
    for n in range(3):
        folder = os.path.join(work, f"span{n}")
        make_folder(folder)
        if big_page:
            big_front_end(folder)
        start = time.perf_counter()
        subprocess.run(importing(folder), capture_output=True, check=True)
        spans.append(time.perf_counter() - start)
        shutil.rmtree(folder)
    return max(spans)


def big_front_end(folder):
    """A 1.4 MB page with a second hard link (rewritten in place); the texts it may hold."""
    page = os.path.join(folder, PAGE)
    text = ORIGINAL[PAGE].replace("</body>", "<!-- " + "p" * 1_440_000 + " -->\n</body>")
    with open(page, "w", newline="") as f:
        f.write(text)
    os.link(page, os.path.join(folder, "link.html"))
    return dict(WHOLE, **{PAGE: [on_disk(t) for t in (text, page_step1(text), expected_page(text))]})


def kill_loop(work, runs, big_page=False, window=(0.008, 0.022)):
    state = os.path.join(os.environ["XDG_STATE_HOME"], "Add_strategy_Quorvex")
    bad_after_kill = torn_with_record = bad_after_next = left_after_kill = left_after_next = 0
    mark = b"\n\0Add_strategy_Quorvex: rewrite in place\0"
    landed = {"before the first step": 0, "between steps": 0, "after the last step": 0}
    for n in range(runs):
        folder = os.path.join(work, f"run{n}")
        make_folder(folder)
        whole = big_front_end(folder) if big_page else WHOLE
        child = subprocess.Popen(importing(folder), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(*window))
        child.send_signal(signal.SIGKILL)
        child.wait()
        torn = [name for name in (PAGE, SCRIPT) if read(os.path.join(folder, name)) not in whole[name]]
        if torn and all(mark in read(os.path.join(folder, name)) for name in torn):
            torn_with_record += 1
        elif torn:
            bad_after_kill += 1
        left_after_kill += left_over(folder, state)
        steps = [whole[name].index(read(os.path.join(folder, name)))
                 for name in (PAGE, SCRIPT) if not torn]
        if steps == [0, 0] and not left_over(folder, state):
            landed["before the first step"] += 1
        elif steps == [2, 2]:
            landed["after the last step"] += 1
        else:
            landed["between steps"] += 1
        elsewhere = os.path.join(work, f"state{n}")
        subprocess.run(importing(folder), capture_output=True, check=True,
                       env=dict(os.environ, XDG_STATE_HOME=elsewhere))
        bad_after_next += sum(read(os.path.join(folder, name)) != whole[name][-1]
                              for name in (PAGE, SCRIPT))
        left_after_next += left_over(folder, os.path.join(elsewhere, MODULE))
        shutil.rmtree(folder)
    print(f"  {runs} kills: {bad_after_kill} truncated or mixed files without a record, "
          f"{torn_with_record} torn in place with the record at their end that puts them back, "
          f"{left_after_kill} fresh or scratch files left by the kills; after the next run "
          f"(another folder of its own): "
          f"{bad_after_next} files not patched whole, {left_after_next} left")
    print("  the kills landed: " + ", ".join(f"{v} {k}" for k, v in landed.items()))


def concurrent_rewriter(work, runs):
    """Another program rewrites the page once during the run, at a random
    moment of its span: in two halves 5 ms apart, or (every fifth run) by
    replacing it with a new version. The page must end as that program's
    text, patched by whole steps (both, or the one that read it after that
    program was done) or not at all."""
    span = run_span(work)
    lost = overwritten = 0
    ends = {"patched by both steps": 0, "by one step": 0, "not patched": 0}
    for n in range(runs):
        folder = os.path.join(work, f"w{n}")
        make_folder(folder)
        page = os.path.join(folder, PAGE)
        version = ORIGINAL[PAGE].replace("<title>", f"<title>version {n} ")
        allowed = {on_disk(expected_page(version)): "patched by both steps",
                   on_disk(page_step1(version)): "by one step",
                   on_disk(page_step2(version)): "by one step",
                   on_disk(version): "not patched"}
        replacing = n % 5 == 0

        def writer():
            time.sleep(random.uniform(0, span))
            if replacing:
                fresh = page + ".other"
                with open(fresh, "w") as f:
                    f.write(version)
                os.replace(fresh, page)
                return
            with open(page, "w") as f:
                f.write(version[:len(version) // 2])
                f.flush()
                time.sleep(0.005)
                f.write(version[len(version) // 2:])
        thread = threading.Thread(target=writer)
        thread.start()
        subprocess.run(importing(folder), capture_output=True)
        thread.join()
        end = allowed.get(read(page))
        if end is not None:
            ends[end] += 1
        elif replacing:
            overwritten += 1
        else:
            lost += 1
        shutil.rmtree(folder)
    print(f"  {runs} runs: {lost} pages that lost part of the other program's text or mixed it, "
          f"{overwritten} of {len(range(0, runs, 5))} replacements overwritten unseen; the "
          f"other program's text " + ", ".join(f"{v} {k}" for k, v in ends.items()))


SMALL_FS = "mkfs.ext4 -q -F -N 64 -m 0 -b 1024 {image} && mount -o loop {image} {mount}"


def full_disk_with_another_writer(work, runs):
    image, mount = os.path.join(work, "fs.img"), os.path.join(work, "mnt")
    os.makedirs(mount)
    with open(image, "wb") as f:
        f.truncate(16 * 1024 * 1024)
    if subprocess.run(SMALL_FS.format(image=image, mount=mount), shell=True).returncode:
        print("  (no loop-mounted file system here)")
        return
    zero = torn = 0
    try:
        for n in range(runs):
            folder = os.path.join(mount, "app")
            shutil.rmtree(folder, ignore_errors=True)
            for name in os.listdir(mount):
                if name.startswith("inode") or name == "hog":
                    os.remove(os.path.join(mount, name))
            make_folder(folder)
            with open(os.path.join(mount, "hog"), "w"):
                pass
            i = 0
            while True:  # no inode left: the rewrites go in place
                try:
                    open(os.path.join(mount, f"inode{i}"), "x").close()
                except OSError:
                    break
                i += 1
            hog = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
                import time
                with open({os.path.join(mount, 'hog')!r}, "ab", buffering=0) as f:
                    while True:
                        try:
                            f.write(b"h" * 512)
                        except OSError:
                            time.sleep(0.0002)
            """)])
            subprocess.run(importing(folder), capture_output=True)
            hog.kill()
            hog.wait()
            for name in (PAGE, SCRIPT):
                data = read(os.path.join(folder, name))
                zero += len(data) == 0
                torn += data not in WHOLE[name]
    finally:
        subprocess.run(["umount", mount])
    print(f"  {runs} runs: {zero} files at 0 bytes, {torn} neither as they were nor whole")


def append_only_folder(work):
    folder = os.path.join(work, "append-only")
    make_folder(folder)
    if subprocess.run(["chattr", "+a", folder], capture_output=True).returncode:
        print("  (chattr +a is refused here)")
        return
    try:
        done = subprocess.run(importing(folder), capture_output=True, text=True)
        again = subprocess.run(importing(folder), capture_output=True, text=True)
        patched = all(read(os.path.join(folder, n)) == WHOLE[n][-1] for n in (PAGE, SCRIPT))
        left = sorted(n for n in os.listdir(folder) if ".quorvex-" in n)
        print(f"  printed {done.stdout!r}, then {again.stdout!r}; patched whole: {patched}; "
              f"files left beside them: {len(left)} ({', '.join(left) or 'none'}, sizes "
              f"{[os.path.getsize(os.path.join(folder, n)) for n in left]})")
    finally:
        subprocess.run(["chattr", "-a", folder])


FINDINGS = ["kills", "big page kills", "writer", "full disk", "append-only"]


def main(chosen):
    random.seed(2026)
    with tempfile.TemporaryDirectory(prefix="installer-findings-") as work:
        os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
        if "kills" in chosen:
            print("kill -9 at a random 8-22 ms into the import:")
            kill_loop(work, 200)
            span = run_span(work)
            print(f"kill -9 at a random moment of the import's own span here "
                  f"(0-{span * 1000:.0f} ms):")
            kill_loop(work, 200, window=(0, span))
        if "big page kills" in chosen:
            print("kill -9 at a random 8-22 ms into the import, a 1.4 MB page with a second link:")
            kill_loop(work, 100, big_page=True)
            span = run_span(work, big_page=True)
            print(f"the same at a random moment of its span (0-{span * 1000:.0f} ms):")
            kill_loop(work, 100, big_page=True, window=(0, span))
        if "writer" in chosen:
            print("another program rewriting the page during the run:")
            concurrent_rewriter(work, 150)
        if "full disk" in chosen:
            print("a full disk (no free inode) with another writer taking any free block:")
            full_disk_with_another_writer(work, 20)
        if "append-only" in chosen:
            print("an append-only folder (chattr +a):")
            append_only_folder(work)


if __name__ == "__main__":
    # Names of findings to run (default: all of them), e.g. "writer".
    unknown = set(sys.argv[1:]) - set(FINDINGS)
    if unknown:
        sys.exit(f"unknown findings {sorted(unknown)}; there are {FINDINGS}")
    main(sys.argv[1:] or FINDINGS)

"""A host program run once, frozen or not, for the frozen-host tests: the
last line it printed, after it ended with status 0."""

import subprocess
import tempfile

TIMEOUT = 600  # seconds; a freeze on a loaded machine takes a while, a hang fails


def last_line(command, argument, **kwargs):
    # The program's output goes to files, not pipes: the wait is then for the
    # program alone. Under Wine a pipe of the frozen program's was seen to stay
    # open after the program had ended, and reading it to its end never ended.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        done = subprocess.run([*command, str(argument)], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, text=True, timeout=TIMEOUT, **kwargs)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    assert done.returncode == 0, stderr[-4000:]
    return stdout.strip().splitlines()[-1]

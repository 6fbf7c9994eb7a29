"""fresh_machine.py's steps when a child outlives its time limit: the step
fails with its name, and no child of it is left. A tar of this test's own
(first on PATH) never ends; a command run with a time limit outlives it.

    test_fresh_steps.py
"""

import io
import os
import contextlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fresh_machine  # noqa: E402

FAKE_TAR = """#!/bin/sh
echo $$ >>"$FAKE_TAR_PIDS"
exec sleep 60
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child that ended and was not waited for is gone too, but a zombie.
    with open("/proc/%d/stat" % pid) as f:
        return f.read().split(")")[-1].split()[0] != "Z"


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="fresh-steps-") as work:
        source = os.path.join(work, "checkout")
        os.makedirs(source)
        with open(os.path.join(source, "README.md"), "w") as f:
            f.write("a file\n")
        subprocess.run(["git", "init", "-q", source], check=True, timeout=30)
        subprocess.run(["git", "-C", source, "add", "README.md"], check=True, timeout=30)
        fake = os.path.join(work, "fake tools")
        os.makedirs(fake)
        with open(os.path.join(fake, "tar"), "w") as f:
            f.write(FAKE_TAR)
        os.chmod(os.path.join(fake, "tar"), 0o755)
        pids = os.path.join(work, "tar pids")
        os.environ.update(PATH=fake + os.pathsep + os.environ["PATH"], FAKE_TAR_PIDS=pids)
        fresh_machine.COPY_TIMEOUT = 2

        cases = [
            ("copy the checkout's tracked files",
             lambda: fresh_machine.copy_checkout(source, os.path.join(work, "copy"))),
            ("a command with a time limit",
             lambda: subprocess.run(["sleep", "30"], timeout=1)),
        ]
        for name, action in cases:
            run = fresh_machine.Run()
            output = io.StringIO()
            began = time.monotonic()
            try:
                with contextlib.redirect_stdout(output):
                    run.step(name, action)
                failures.append("%s: the step passed" % name)
            except fresh_machine.StepFailed as failure:
                if not failure.reported or "FAILED: %s (" % name not in output.getvalue():
                    failures.append("%s: not reported as the step's failure:\n%s" % (name, output.getvalue()))
            except BaseException as error:
                failures.append("%s: ended with %r, not as a step failure:\n%s" % (name, error, output.getvalue()))
            took = time.monotonic() - began
            print(output.getvalue(), end="")
            print("    (%.1f s)" % took)
        started = []
        if os.path.exists(pids):
            with open(pids) as f:
                started = [int(line) for line in f.read().split()]
        if len(started) != 2:
            failures.append("the copy started %d tars, not 2" % len(started))
        left = [pid for pid in started if alive(pid)]
        if left:
            failures.append("tar still runs: %s" % left)
            for pid in left:
                os.kill(pid, 9)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

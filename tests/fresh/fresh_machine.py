#!/usr/bin/env python3
"""A newcomer's first command on a bare Debian 12.

Builds a minimal Debian 12 root (debootstrap --variant=minbase bookworm) from
the Debian archive that this machine's own apt sources name, copies the
checkout into it as a clone would hold it, and there, as root, does what the
README's "Two commands" section tells a newcomer: its apt-get line for git and
make, then its first command (`make run`) under a pseudo-terminal. It passes
when

  - the launcher answers the README's curl example with the README's answer
    line, byte for byte;
  - its note on the terminal names the port and the log file, and the log
    file is there;
  - `zanfiroWebLauncher -kill` ends with 0 and the launcher is gone;
  - `make install PREFIX=/usr/local` then installs the program.

The same root then shows that every package tools/install-deps.sh names
exists in bare Debian 12 (apt-get install --simulate of its whole list).

The checkout is copied as `git ls-files` lists it: tracked files only, as a
clone has them, with their content in the working tree, so that the test
checks the same sources as the rest of the test run, and a file the build
needs but nobody added to git fails it.

Every step has a time limit; each step's time and the total are printed. A
failing step is named with the end of its output. Whatever happens, every
process still running in the root is killed, every mount below it undone and
the root removed.

usage: fresh_machine.py <source dir> <work dir>
Exit code 0: passed; 1: failed; 77: skipped (not root, or no debootstrap).
"""

import glob
import http.client
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIPPED = 77
SUITE = "bookworm"
PORT = 5560
# Where the newcomer's clone lies inside the root, and their environment
# there: root's login environment, nothing of this machine's.
CHECKOUT = "/root/zanfiroWebLauncher"
ENVIRONMENT = [
    "HOME=/root",
    "USER=root",
    "LOGNAME=root",
    "SHELL=/bin/bash",
    "TERM=xterm",
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
]
LOG_FILE = "/root/.local/share/zanfiro/log/zanfiroWebLauncher.log"
INSTALL_COMMAND = "make install PREFIX=/usr/local"
INSTALLED_LAUNCHER = "/usr/local/bin/zanfiroWebLauncher"
LAUNCHER_NAME = "zanfiroWebLauncher"

# Time limits in seconds: each step's, and the whole run's, which stays well
# below the CTest TIMEOUT so that the cleanup always gets its turn.
DEBOOTSTRAP_TIMEOUT = 600
COPY_TIMEOUT = 120
APT_LINE_TIMEOUT = 300
MAKE_RUN_TIMEOUT = 900
REQUEST_TIMEOUT = 10
KILL_TIMEOUT = 30
GONE_TIMEOUT = 15
INSTALL_TIMEOUT = 300
SIMULATE_TIMEOUT = 300
TOTAL_TIMEOUT = 1800
TAIL_LINES = 60


class StepFailed(Exception):
    def __init__(self, message, output=""):
        super().__init__(message)
        self.output = output
        self.reported = False


class Interrupted(BaseException):
    """SIGTERM or SIGINT: ends the run through the cleanup."""


def tail(text, lines=TAIL_LINES):
    return "\n".join(text.replace("\r\n", "\n").replace("\r", "\n").rstrip().split("\n")[-lines:])


# --- the README: what the newcomer reads ---------------------------------


def readme_section(text, title):
    lines = text.split("\n")
    try:
        start = lines.index("## " + title)
    except ValueError:
        raise StepFailed(f'README.md has no section "## {title}"')
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start + 1:end]


def readme_instructions(source):
    """The apt-get line and the first command of "Two commands", and the
    curl example of "Trying it" with its answer line."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        text = f.read()

    setup = readme_section(text, "Two commands")
    in_fence, apt_line = False, None
    for line in setup:
        if line.startswith("```"):
            in_fence = not in_fence
        elif in_fence and "apt-get install" in line:
            apt_line = line.strip()
            break
    if apt_line is None:
        raise StepFailed('"Two commands" in README.md shows no apt-get install line in a code block')

    first_command = None
    rows = [line for line in setup if line.startswith("|")]
    # The table: a header row, its |---| line, then one row per command.
    if len(rows) >= 3:
        match = re.search(r"`([^`]+)`\s*\|\s*$", rows[2])
        first_command = match.group(1) if match else None
    if first_command is None:
        raise StepFailed('"Two commands" in README.md has no command in its table\'s first row')

    trying = readme_section(text, "Trying it")
    for i, line in enumerate(trying):
        match = re.match(r"^\$ curl '([^']+)'$", line)
        if match and i + 1 < len(trying):
            return apt_line, first_command, match.group(1), trying[i + 1]
    raise StepFailed('"Trying it" in README.md shows no curl example with its answer')


# --- this machine's apt sources: where Debian comes from ------------------


def deb822_stanzas(text):
    stanza, key = {}, None
    for line in text.split("\n") + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza, key = {}, None
        elif line[0] in " \t" and key:
            stanza[key] += " " + line.strip()
        elif ":" in line:
            key, value = line.split(":", 1)
            key = key.strip().lower()
            stanza[key] = value.strip()


def apt_source_entries():
    """(uri, suite) of every binary source this machine's apt knows, in
    apt's own order of files."""
    entries = []
    one_line = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
    for path in one_line:
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                words = line.split("#", 1)[0].split()
                if not words or words[0] != "deb":
                    continue
                words = words[1:]
                if words and words[0].startswith("["):
                    while words and not words[0].endswith("]"):
                        words.pop(0)
                    words = words[1:]
                if len(words) >= 2:
                    entries.append((words[0], words[1]))
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path, encoding="utf-8", errors="replace") as f:
            for stanza in deb822_stanzas(f.read()):
                if stanza.get("enabled", "yes").lower() == "no":
                    continue
                if "deb" not in stanza.get("types", "").split():
                    continue
                for uri in stanza.get("uris", "").split():
                    for suite in stanza.get("suites", "").split():
                        entries.append((uri, suite))
    return entries


def debian_archive():
    """The archive of the first source that carries Debian 12 itself; else
    of the first one that carries a Debian release (not its updates): a
    Debian archive carries every release."""
    entries = [(uri.rstrip("/"), suite) for uri, suite in apt_source_entries()
               if urllib.parse.urlparse(uri).scheme in ("http", "https", "ftp", "file")]
    for uri, suite in entries:
        if suite == SUITE:
            return uri
    for uri, suite in entries:
        if "-" not in suite and "/" not in suite:
            return uri
    raise StepFailed("no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d/")


# --- the root: processes, mounts, removal --------------------------------


def processes_in(root):
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{name}/root") == root:
                pids.append(int(name))
        except OSError:
            pass
    return pids


def executable_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def kill_everything_in(root):
    for _ in range(50):
        pids = [pid for pid in processes_in(root) if pid != os.getpid()]
        if not pids:
            return []
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.1)
    return processes_in(root)


def mounts_below(root):
    points = []
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        for line in f:
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4])
            if point == root or point.startswith(root + "/"):
                points.append(point)
    # The deepest first.
    return sorted(points, key=lambda p: p.count("/"), reverse=True)


def unmount_everything_below(root):
    for point in mounts_below(root):
        if subprocess.run(["umount", point], stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "--lazy", point], stderr=subprocess.DEVNULL)
    return mounts_below(root)


def dispose_of(root):
    """Kills, unmounts and removes; returns what could not be done."""
    problems = []
    left = kill_everything_in(root)
    if left:
        problems.append(f"processes still running in the root: {left}")
    left = unmount_everything_below(root)
    if left:
        problems.append(f"still mounted, so the root stays at {root}: {left}")
        return problems
    # --one-file-system: never into anything mounted that was missed.
    subprocess.run(["rm", "-rf", "--one-file-system", root])
    if os.path.lexists(root):
        problems.append(f"could not remove {root}")
    return problems


# --- steps ---------------------------------------------------------------


class Run:
    def __init__(self):
        self.started = time.monotonic()
        self.times = []

    def remaining(self):
        return TOTAL_TIMEOUT - (time.monotonic() - self.started)

    def limit(self, timeout):
        return max(1.0, min(timeout, self.remaining()))

    def step(self, name, action):
        print(f"--- {name}", flush=True)
        began = time.monotonic()
        try:
            try:
                result = action()
            except subprocess.TimeoutExpired as expired:
                # A wait of the step's own that ran out: its child is the
                # step's to end (run_command and copy_checkout end theirs).
                raise StepFailed(f"still running after {expired.timeout:.0f} s: {expired.cmd}",
                                 (expired.output or b"").decode(errors="replace")
                                 if isinstance(expired.output, bytes) else expired.output or "")
        except StepFailed as failure:
            took = time.monotonic() - began
            self.times.append((name + " (failed)", took))
            print(f"FAILED: {name} ({took:.1f} s): {failure}", flush=True)
            if failure.output:
                print(f"--- the end of its output:\n{tail(failure.output)}\n---", flush=True)
            failure.reported = True
            raise
        took = time.monotonic() - began
        self.times.append((name, took))
        print(f"    {took:.1f} s", flush=True)
        return result

    def summary(self):
        print("--- time per step", flush=True)
        for name, took in self.times:
            print(f"{took:8.1f} s  {name}", flush=True)
        print(f"{time.monotonic() - self.started:8.1f} s  in all", flush=True)


def run_command(argv, timeout, what, stdin_text=None):
    """Runs argv to its end (its own process group, killed at timeout);
    returns its output, or fails with it."""
    process = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin_text is not None else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(stdin_text.encode() if stdin_text is not None else None,
                                        timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        raise StepFailed(f"{what}: still running after {timeout:.0f} s", output.decode(errors="replace"))
    except BaseException:
        # Interrupted: debootstrap itself runs outside the root, where the
        # cleanup would not find it.
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise
    text = output.decode(errors="replace")
    if process.returncode != 0:
        raise StepFailed(f"{what}: ended with {process.returncode}", text)
    return text


def in_root(root, *command):
    """A command run in the root as root, with root's login environment."""
    return ["chroot", root, "/usr/bin/env", "-i", *ENVIRONMENT, *command]


def copy_checkout(source, destination, timeout=None):
    """The tracked files through two tars; both are gone when it returns,
    whatever happened."""
    timeout = COPY_TIMEOUT if timeout is None else timeout
    listing = subprocess.run(["git", "-c", "safe.directory=*", "-C", source, "ls-files", "-z", "--cached"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if listing.returncode != 0:
        raise StepFailed(f"{source} is not a git checkout: the test copies what a clone holds",
                         listing.stderr.decode(errors="replace"))
    names = [n for n in listing.stdout.split(b"\0") if n and os.path.lexists(os.path.join(source.encode(), n))]
    if not names:
        raise StepFailed(f"git lists no files in {source}")
    os.makedirs(destination)
    # The names from a file, not a pipe: a tar that stops reading cannot
    # hold this process up.
    with tempfile.NamedTemporaryFile(prefix="fresh-names-") as listed:
        listed.write(b"\0".join(names) + b"\0")
        listed.flush()
        tars = []
        try:
            pack = subprocess.Popen(["tar", "-C", source, "--null", "-T", listed.name, "-cf", "-"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            tars.append(pack)
            tars.append(subprocess.Popen(["tar", "-C", destination, "--no-same-owner", "-xf", "-"],
                                         stdin=pack.stdout))
            pack.stdout.close()
            deadline = time.monotonic() + timeout
            codes = [tar.wait(max(0.1, deadline - time.monotonic())) for tar in tars]
        except subprocess.TimeoutExpired:
            raise StepFailed(f"copying the tracked files: still running after {timeout:.0f} s")
        finally:
            for tar in tars:
                if tar.poll() is None:
                    tar.kill()
                    tar.wait()
    if codes != [0, 0]:
        raise StepFailed(f"copying the tracked files failed: tar ended with {codes[0]} and {codes[1]}")
    return len(names)


def mount_system_folders(root):
    """The kernel's folders that apt, dpkg and the compilers look at: /proc
    and a terminal folder of the root's own (/dev holds the device files
    debootstrap made)."""
    for argv in (["mount", "-t", "proc", "proc", f"{root}/proc"],
                 ["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=0620,gid=5", "devpts",
                  f"{root}/dev/pts"]):
        run_command(argv, 30, " ".join(argv))
    shutil.copyfile("/etc/resolv.conf", f"{root}/etc/resolv.conf")


def port_in_use():
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", PORT)) == 0


class Terminal:
    """A command in the root with a pseudo-terminal as its controlling
    terminal and standard input and output, as in a terminal window."""

    def __init__(self, root, command):
        self.output = b""
        self.status = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvp("chroot", in_root(root, "/bin/sh", "-c", command))
            finally:
                os._exit(127)

    def text(self):
        return self.output.decode(errors="replace")

    def read(self, timeout):
        """Reads what arrives within timeout; False once the terminal is
        closed (every program on it has ended)."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        self.output += data
        return bool(data)

    def read_until(self, done, timeout):
        deadline = time.monotonic() + timeout
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            if not self.read(min(left, 0.5)):
                self.wait(5)
                return done()
        return True

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.status is None and time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
            else:
                time.sleep(0.05)
        return self.status

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass
            self.wait(5)
        os.close(self.fd)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        print("skipped: building a Debian root and changing into it needs root")
        return SKIPPED
    if shutil.which("debootstrap") is None:
        print("skipped: debootstrap is not installed (tools/install-deps.sh installs it)")
        return SKIPPED

    def interrupted(signum, _frame):
        raise Interrupted(f"signal {signum}")

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)

    os.makedirs(work, exist_ok=True)
    # Roots of runs that were killed before their cleanup.
    for stale in glob.glob(os.path.join(work, "root-*")):
        for problem in dispose_of(os.path.realpath(stale)):
            print(f"an earlier run's root: {problem}")

    run = Run()
    root = os.path.realpath(tempfile.mkdtemp(prefix="root-", dir=work))
    terminal = None
    passed = False
    try:
        apt_line, first_command, curl_url, answer = run.step(
            "README.md: the set-up line, the first command, the curl example",
            lambda: readme_instructions(source))
        print(f"    set-up line: {apt_line}\n    first command: {first_command}\n"
              f"    request: {curl_url}\n    answer: {answer}")
        if port_in_use():
            raise StepFailed(f"port {PORT} is taken on this machine: the launcher in the root could not serve")

        archive = run.step("the Debian archive this machine's apt sources name", debian_archive)
        print(f"    {archive}")

        run.step(f"debootstrap --variant=minbase {SUITE}",
                 lambda: run_command(["debootstrap", "--variant=minbase", SUITE, root, archive],
                                     run.limit(DEBOOTSTRAP_TIMEOUT), "debootstrap"))

        count = run.step("copy the checkout's tracked files",
                         lambda: copy_checkout(source, root + CHECKOUT, run.limit(COPY_TIMEOUT)))
        print(f"    {count} files into {CHECKOUT}")

        run.step("mount /proc and /dev/pts, copy /etc/resolv.conf", lambda: mount_system_folders(root))

        # A person answers apt-get's question with Enter's default: yes.
        run.step(f"as root: {apt_line}",
                 lambda: run_command(in_root(root, "/bin/sh", "-c", apt_line),
                                     run.limit(APT_LINE_TIMEOUT), apt_line, stdin_text="Y\n" * 4))

        def serving():
            text = terminal.text()
            return f"127.0.0.1:{PORT}" in text and LOG_FILE in text

        def make_run():
            nonlocal terminal
            terminal = Terminal(root, f"cd {CHECKOUT} && {first_command}")
            limit = run.limit(MAKE_RUN_TIMEOUT)
            if terminal.read_until(serving, limit):
                return
            if terminal.status is not None:
                raise StepFailed(f"{first_command} ended with {terminal.status} before the launcher served",
                                 terminal.text())
            raise StepFailed(f"no note naming port {PORT} and {LOG_FILE} after {limit:.0f} s", terminal.text())

        run.step(f"in {CHECKOUT}, under a terminal: {first_command}", make_run)
        terminal.read_until(lambda: False, 0.5)
        lines = tail(terminal.text()).split("\n")
        note = next((i for i in reversed(range(len(lines))) if f"127.0.0.1:{PORT}" in lines[i]), 0)
        print("    the note on the terminal:\n" + "\n".join("      " + line for line in lines[note:]))

        def launcher_process():
            launchers = [pid for pid in processes_in(root)
                         if os.path.basename(executable_of(pid)) == LAUNCHER_NAME]
            if len(launchers) != 1:
                raise StepFailed(f"expected one launcher in the root, found {len(launchers)}", terminal.text())
            return launchers[0]

        def ask():
            url = urllib.parse.urlsplit(curl_url)
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=REQUEST_TIMEOUT)
            try:
                connection.request("GET", url.path + ("?" + url.query if url.query else ""))
                response = connection.getresponse()
                body = response.read().decode(errors="replace")
            except OSError as error:
                raise StepFailed(f"no answer to {curl_url}: {error}", terminal.text())
            finally:
                connection.close()
            if response.status != 200 or body != answer:
                raise StepFailed(f"{curl_url} answered {response.status} {body!r}, the README shows {answer!r}",
                                 terminal.text())
            if not os.path.isfile(root + LOG_FILE) or os.path.getsize(root + LOG_FILE) == 0:
                raise StepFailed(f"the note names {LOG_FILE}, but there is no log there", terminal.text())

        launcher = launcher_process()
        run.step("the README's curl example, from this machine", ask)
        print(f"    {answer}")

        def kill():
            # The launcher that make run started, by its path in the root.
            program = executable_of(launcher)[len(root):]
            run_command(in_root(root, program, "-kill"), run.limit(KILL_TIMEOUT), f"{program} -kill")
            terminal.read_until(lambda: terminal.status is not None or not os.path.exists(f"/proc/{launcher}"),
                                GONE_TIMEOUT)
            if os.path.exists(f"/proc/{launcher}"):
                raise StepFailed(f"the launcher (pid {launcher}) still runs {GONE_TIMEOUT} s after -kill",
                                 terminal.text())
            terminal.read_until(lambda: terminal.status is not None, GONE_TIMEOUT)
            if terminal.status is None:
                raise StepFailed(f"{first_command} still runs {GONE_TIMEOUT} s after its launcher ended",
                                 terminal.text())
            return terminal.status

        status = run.step("zanfiroWebLauncher -kill", kill)
        print(f"    {first_command} ended with {status}")

        def install():
            # The install for people who build it themselves (docs/installing.md): it
            # too must need nothing beyond git and make on a fresh machine.
            output = run_command(in_root(root, "/bin/sh", "-c", f"cd {CHECKOUT} && {INSTALL_COMMAND}"),
                                 run.limit(INSTALL_TIMEOUT), INSTALL_COMMAND)
            if not os.access(root + INSTALLED_LAUNCHER, os.X_OK):
                raise StepFailed(f"{INSTALL_COMMAND} left no program at {INSTALLED_LAUNCHER}", output)

        run.step(INSTALL_COMMAND, install)

        def package_names():
            names = run_command(in_root(root, "/bin/sh", "-c", f"cd {CHECKOUT} && tools/install-deps.sh --list"),
                                run.limit(60), "tools/install-deps.sh --list").split()
            if not names:
                raise StepFailed("tools/install-deps.sh --list printed no package")
            run_command(in_root(root, "apt-get", "install", "--simulate", *names),
                        run.limit(SIMULATE_TIMEOUT), "apt-get install --simulate")
            return names

        names = run.step("apt-get install --simulate $(tools/install-deps.sh --list)", package_names)
        print(f"    {len(names)} packages, each one in Debian 12")
        passed = True
    except StepFailed as failure:
        if not failure.reported:
            print(f"FAILED: {failure}", flush=True)
            if failure.output:
                print(f"--- the end of the output:\n{tail(failure.output)}\n---", flush=True)
    except Interrupted as interruption:
        print(f"interrupted ({interruption}): cleaning up")
    finally:
        if terminal is not None:
            terminal.close()
        began = time.monotonic()
        problems = dispose_of(root)
        print(f"--- cleanup (kill, unmount, remove the root): {time.monotonic() - began:.1f} s")
        for problem in problems:
            print(f"CLEANUP FAILED: {problem}")
        run.summary()
    if problems:
        return 1
    print("PASSED" if passed else "FAILED")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())

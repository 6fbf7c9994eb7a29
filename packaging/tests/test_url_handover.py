"""Start links handed over by the desktop, as a browser hands them: the build
installed as `make install` installs it (its handler's desktop file, its
desktop database), then `xdg-open <link>` (what Chromium runs) and
`gio open <link>` (what Firefox does through GIO) in a session of the test's
own: its own XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_DATA_DIRS, an Xvfb
display, no desktop environment named, in a network namespace of its own.

Two installs: for the machine (the prefix's share/ in XDG_DATA_DIRS, found
through its desktop database alone) and for one user (the prefix
~/.local, with a mimeapps.list default as a user's own choice writes it).
In each the installed program is replaced by a recorder that writes down
its arguments: every link of the table, hostile ones included, must arrive
as exactly one argument after --open-url, byte for byte, and start the
program once.

Then the installed program itself, with a throw-away key in the user's
start-keys.pem and a launcher of the user's serving: xdg-open with a signed
link starts the fake zanfiro with the -w= argument of the shared table of
ids; the same link made hostile (quotes, blanks, %22, -kill) starts nothing,
and the serving launcher still serves.

    test_url_handover.py <build dir> <cmake> <fake_zanfiro>
fake_zanfiro is both the recorder and the fake zanfiro.
Exit 77: skipped (not root, or a tool is missing)."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from installed import STATUS_ANSWER, ask_status, fail, run_test, wait_for, wait_for_status_answer
from start_link_signer import Signer

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

SCHEME = "zanfiro-web-launcher"
HANDLER = "zanfiroWebLauncher-url.desktop"
# The way in for a link that a page or a person crafted: quotes that would
# close the handler's own, blanks that would split it, their escaped forms,
# a stop command for the running launcher, and what a shell would expand.
LINKS = [
    ("plain", SCHEME + "://start?token=eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl"),
    ("quotes", SCHEME + '://start?token=a" -kill "b'),
    ("blanks", SCHEME + "://start?token=a b  c\tz"),
    ("escaped quotes", SCHEME + "://start?token=a%22%20-kill%20%22b"),
    ("-kill after the link", SCHEME + "://start?token=abc -kill"),
    ("shell", SCHEME + "://start?token=$(touch x)`touch y`;touch z|w&v'u'"),
    ("percent codes", SCHEME + "://start?token=%u%U%f%%20"),
]
# A program that is started takes well under a second here; xdg-open waits
# for it, gio open does not.
START_TIMEOUT = 15


def records(folder):
    """The argument lists that the recorder wrote in folder, one per start."""
    found = []
    for name in sorted(glob.glob(os.path.join(folder, "record-*.txt"))):
        with open(name) as f:
            lines = f.read().splitlines()
        if lines[-1:] != ["end"]:
            fail("%s is not a whole record: %r" % (name, lines))
        found.append([bytes.fromhex(line[4:]).decode("utf-8", "replace") for line in lines
                      if line.startswith("arg ")])
    return found


class Session:
    """A throw-away user with an X display and no desktop environment."""

    def __init__(self, root, display):
        self.home = os.path.join(root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.config_home = os.path.join(self.home, ".config")
        self.data_dirs = os.path.join(root, "no-data-dirs")
        for folder in [self.data_home, self.config_home, self.data_dirs]:
            os.makedirs(folder, exist_ok=True)
        self.display = display

    def env(self):
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("XDG_", "KDE_", "GNOME_", "DBUS_", "WAYLAND_", "DESKTOP_", "BROWSER"))}
        env.update(HOME=self.home, XDG_DATA_HOME=self.data_home, XDG_CONFIG_HOME=self.config_home,
                   XDG_DATA_DIRS=self.data_dirs, XDG_CONFIG_DIRS=os.path.join(self.home, "no-config-dirs"),
                   DISPLAY=self.display, GIO_USE_VFS="local", LC_ALL="C.UTF-8")
        return env


def install(build, cmake, prefix, recorder):
    """Installs the build into prefix as make install does; the installed
    program becomes the recorder. Returns the folder its records go to."""
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, timeout=120)
    program = os.path.join(prefix, "bin", "zanfiroWebLauncher")
    entry = os.path.join(prefix, "share", "applications", HANDLER)
    with open(entry) as f:
        if "Exec=%s --open-url %%u" % program not in f.read().splitlines():
            fail("%s does not name %s: the recorder would not be what the desktop starts" % (entry, program))
    shutil.copyfile(recorder, program)
    return os.path.dirname(program)


def hand_over(session, folder, opener):
    """Opens each link of the table with opener; each must reach the
    recorder once, as the one argument after --open-url."""
    for name, link in LINKS:
        for old in glob.glob(os.path.join(folder, "record-*.txt")):
            os.remove(old)
        result = subprocess.run(opener + [link], env=session.env(), cwd=session.home, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            fail("%s %r ended with %d: %s" % (" ".join(opener), link, result.returncode,
                                              (result.stdout + result.stderr).strip()))
        if not wait_for(lambda: records(folder), START_TIMEOUT, interval=0.1):
            fail("%s %r (%s) started nothing within %d s" % (" ".join(opener), link, name, START_TIMEOUT))
        time.sleep(0.3)  # a second start would show by now
        started = records(folder)
        if len(started) != 1 or started[0][1:] != ["--open-url", link]:
            fail("%s, link %s: the program was started with %r, expected once with [--open-url, %r]"
                 % (" ".join(opener), name, [arguments[1:] for arguments in started], link))
        for leftover in ["x", "y", "z"]:
            if os.path.exists(os.path.join(session.home, leftover)):
                fail("%s, link %s: a shell ran part of the link (%s was made)" % (" ".join(opener), name, leftover))
    print("%s: %d links, each handed over as one argument" % (" ".join(opener), len(LINKS)))


def hostile(link):
    """A signed link made hostile, each way the table above has."""
    return [link + '" -kill "x', link + " -kill", link + "%22%20-kill", link.replace("token=", "token= "),
            link + " ", link + '"']


def real_program(build, cmake, fake, root, display):
    """The installed launcher as the handler, a key of the user's, a launcher
    of the user's serving on the port, zanfiro faked below ProgramFiles."""
    session = Session(os.path.join(root, "real"), display)
    prefix = os.path.join(root, "real", "usr")
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, timeout=120)
    session.data_dirs = os.path.join(prefix, "share")
    signer = Signer(os.path.join(root, "real", "signer"))
    keys = os.path.join(session.config_home, "zanfiro", "start-keys.pem")
    os.makedirs(os.path.dirname(keys))
    shutil.copyfile(signer.public_path, keys)
    program_files = os.path.join(root, "real", "Program Files")
    zanfiro_folder = os.path.join(program_files, "zanfiro")
    os.makedirs(zanfiro_folder)
    shutil.copyfile(fake, os.path.join(zanfiro_folder, "zanfiro"))
    os.chmod(os.path.join(zanfiro_folder, "zanfiro"), 0o755)
    env = dict(session.env(), ProgramFiles=program_files)
    env.pop("ProgramFiles(x86)", None)

    launcher = subprocess.Popen([os.path.join(prefix, "bin", "zanfiroWebLauncher")], env=env, cwd=session.home,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_status_answer(10)
        with open(os.path.join(SOURCE, "tests", "fixtures", "user-ids.json")) as f:
            ids = json.load(f)["ids"]
        for number, case in enumerate(ids):
            link = signer.link(user_id=case["id"])
            # Hostile forms first: none may start anything or stop the launcher.
            for bad in hostile(link):
                result = subprocess.run(["xdg-open", bad], env=env, cwd=session.home, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                if result.returncode == 0:
                    fail("xdg-open %r ended with 0: the program took a hostile link" % bad)
                if records(zanfiro_folder):
                    fail("the hostile link %r started zanfiro: %r" % (bad, records(zanfiro_folder)))
                if launcher.poll() is not None or ask_status() != STATUS_ANSWER:
                    fail("after the hostile link %r the serving launcher no longer serves" % bad)
            if number:
                time.sleep(3.2)  # one start per 3 s through links
            result = subprocess.run(["xdg-open", link], env=env, cwd=session.home, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=60)
            if result.returncode != 0:
                log = os.path.join(session.data_home, "zanfiro", "log", "zanfiroWebLauncher.log")
                fail("xdg-open with the signed link for %r ended with %d; the log ends: %s"
                     % (case["id"], result.returncode, open(log).read()[-600:] if os.path.exists(log) else "-"))
            if not wait_for(lambda: records(zanfiro_folder), START_TIMEOUT, interval=0.1):
                fail("the signed link for %r started no zanfiro" % case["id"])
            started = records(zanfiro_folder)
            if len(started) != 1 or started[0][1:] != [case["argument"]]:
                fail("the link for %r started zanfiro with %r, expected once with [%r]"
                     % (case["id"], [arguments[1:] for arguments in started], case["argument"]))
            for old in glob.glob(os.path.join(zanfiro_folder, "record-*.txt")):
                os.remove(old)
        if launcher.poll() is not None or ask_status() != STATUS_ANSWER:
            fail("the serving launcher stopped during the links")
    finally:
        launcher.kill()
        launcher.wait()
    print("xdg-open, the installed program: %d signed links started zanfiro with the table's argument; "
          "%d hostile forms of each started nothing, the launcher kept serving" % (len(ids), len(hostile("x"))))


def start_display():
    """An Xvfb of the test's own; returns (process, DISPLAY)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "320x240x24"],
                            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number.isdigit():
        xvfb.kill()
        xvfb.wait()
        fail("Xvfb gave no display number")
    return xvfb, ":" + number


def in_namespace(build, cmake, recorder):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    xvfb, display = start_display()
    try:
        with tempfile.TemporaryDirectory(prefix="zwl-handover-") as root:
            # For the machine: found through XDG_DATA_DIRS and the desktop
            # database that the install wrote, no choice of the user's.
            machine = Session(os.path.join(root, "machine"), display)
            prefix = os.path.join(root, "machine", "usr")
            folder = install(build, cmake, prefix, recorder)
            machine.data_dirs = os.path.join(prefix, "share")
            for opener in (["xdg-open"], ["gio", "open"]):
                hand_over(machine, folder, opener)

            # For one user: make install PREFIX=~/.local, and the user's own
            # default in mimeapps.list, as browsers.md found it to work.
            user = Session(os.path.join(root, "user"), display)
            folder = install(build, cmake, os.path.join(user.home, ".local"), recorder)
            with open(os.path.join(user.config_home, "mimeapps.list"), "w") as f:
                f.write("[Default Applications]\nx-scheme-handler/%s=%s\n" % (SCHEME, HANDLER))
            for opener in (["xdg-open"], ["gio", "open"]):
                hand_over(user, folder, opener)

            real_program(build, cmake, recorder, root, display)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)


def main():
    if sys.argv[1:2] == ["--in-namespace"]:
        in_namespace(*sys.argv[2:5])
        return 0
    build, cmake, recorder = sys.argv[1:4]
    for tool in ["xdg-open", "xdg-mime", "gio", "Xvfb", "unshare", "ip", "update-desktop-database", "openssl"]:
        if not shutil.which(tool):
            print("skipped: %s is missing" % tool)
            return 77
    if os.geteuid() != 0:
        print("skipped: a network namespace of its own needs root")
        return 77
    result = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--in-namespace",
                             os.path.abspath(build), cmake, os.path.abspath(recorder)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=540)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        fail(result.stderr.strip() or "exit %d" % result.returncode)
    return 0


if __name__ == "__main__":
    run_test(main)

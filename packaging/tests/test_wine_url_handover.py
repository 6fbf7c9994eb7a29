"""Start links handed over by Windows, under Wine, in a fresh prefix and a
network namespace of the test's own: the installer, built here with a
throw-away key file (START_KEYS), installs per machine (/AllUsers): refused
while a link stands in the key folder's place, then the key file lands in
%ProgramData%\\zanfiro and the scheme in
HKLM\\Software\\Classes. Then `wine start <link>` (ShellExecute, as a browser
hands a link over) for each link of the table, first to a recorder in the
program's place: a link arrives as the one argument after --open-url, and a
link with a quote of its own closes the registered quotes and arrives split
(which the program must refuse). Then the program itself, with a launcher
serving: a link signed with that key (also the user's own key file: Wine
shows every file as owned by the user, so the launcher ignores the
machine-wide one there) starts the fake zanfiro with the -w= argument of the shared table of ids; the same link
made hostile starts nothing, and the launcher keeps serving. The
uninstaller removes the scheme and the key file. A per-user install places
the key file as the user's own, and its uninstaller removes it.

Signed links are handed over by ShellExecuteExW itself (wine_tool open), as
a browser on Windows does: Wine 8's start.exe crashes on a link longer than
about 290 characters, shorter than any signed link. Wine 8's ShellExecuteExW
in turn crashes on links of about 1000 characters and more, so the ids here
are short; the black-box tests (tests/blackbox/test_links.py) hand the program
long links directly.

    test_wine_url_handover.py <makensis> <makensis.sh> <zanfiroWebLauncher.exe> <version>
                              <fake_zanfiro_win.exe> <wine_tool.exe> <prefix.sh> <wine>
Exit 77: skipped (not root: the network namespace)."""

import json
import ntpath
import os
import shutil
import subprocess
import sys
import tempfile
import time

from installed import STATUS_ANSWER, ask_status, fail, run_test, wait_for, wait_for_status_answer
from start_link_signer import Signer
from test_windows_installer import ENTRY, Prefix, SCHEME_KEY

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

NAME = "zanfiro web launcher"
FOLDER = "C:\\Program Files\\" + NAME
PROGRAM = FOLDER + "\\zanfiroWebLauncher.exe"
KEYS = "C:\\ProgramData\\zanfiro\\start-keys.pem"
SCHEME = "zanfiro-web-launcher"
# (name, link). A link without a double quote must arrive whole; one with a
# quote shows what Windows does with it: the link goes into the registered
# command line as it is.
LINKS = [
    ("plain", SCHEME + "://start?token=eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl"),
    ("quotes", SCHEME + '://start?token=a" -kill "b'),
    ("blanks", SCHEME + "://start?token=a b  c"),
    ("escaped quotes", SCHEME + "://start?token=a%22%20-kill%20%22b"),
    ("-kill after the link", SCHEME + "://start?token=abc -kill"),
    ("upper-case scheme", SCHEME.upper() + "://start?token=abc"),
]
START_TIMEOUT = 30
# Ids of the shared table that the signed links carry: plain, non-ASCII,
# and one with the characters a command line cares about.
IDS = ["42", "Zoë", "张伟", "quote\"and'apos", "a b+c&d=e"]
ZANFIRO = "C:\\Program Files (x86)\\zanfiro\\zanfiro.exe"


def read_records(folder):
    """[(command line, [arguments as CommandLineToArgvW split them])], one per start."""
    found = []
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("record-") and name.endswith(".txt")):
            continue
        with open(os.path.join(folder, name)) as f:
            lines = f.read().splitlines()
        if lines[-1:] != ["end"]:
            fail("%s is not a whole record: %r" % (name, lines))
        values = [line.split(" ", 1) + [""] for line in lines]
        texts = [(key, bytes.fromhex(value).decode("utf-8", "replace")) for key, value, *_ in values
                 if key in ("cmdline", "warg")]
        found.append(([v for k, v in texts if k == "cmdline"][0], [v for k, v in texts if k == "warg"]))
    return found


def clear_records(folder):
    for name in os.listdir(folder):
        if name.startswith("record-"):
            os.remove(os.path.join(folder, name))


def build_installer(makensis, script, program, version, keys, out):
    """The installer as `make windows-installer START_KEYS=keys` builds it:
    through the project's one makensis command (script: makensis.sh)."""
    result = subprocess.run([script, version, program, out], stdin=subprocess.DEVNULL,
                            env=dict(os.environ, MAKENSIS=makensis, START_KEYS=keys),
                            capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        fail("makensis ended with %d: %s" % (result.returncode, (result.stdout + result.stderr).strip()[-2000:]))


def hand_over_to_recorder(prefix, recorder):
    """The installed program replaced by the recorder; each link opened with
    wine start."""
    prefix.run(prefix.wineserver, "-k", check=False)
    folder = prefix.unix_path(FOLDER)
    shutil.copyfile(recorder, os.path.join(folder, "zanfiroWebLauncher.exe"))
    for name, link in LINKS:
        clear_records(folder)
        prefix.run(prefix.wine, "start", link, timeout=120)
        if not wait_for(lambda: read_records(folder), START_TIMEOUT, interval=0.2):
            fail("wine start %r (%s) started nothing within %d s" % (link, name, START_TIMEOUT))
        time.sleep(0.5)
        started = read_records(folder)
        if len(started) != 1:
            fail("wine start %r (%s) started the program %d times" % (link, name, len(started)))
        command_line, arguments = started[0]
        expected_line = '"%s" --open-url "%s"' % (PROGRAM, link)
        if command_line != expected_line:
            fail("link %s: the command line is %r, expected %r" % (name, command_line, expected_line))
        if '"' not in link and arguments[1:] != ["--open-url", link]:
            fail("link %s arrived as %r, not as the one argument after --open-url" % (name, arguments[1:]))
        if '"' in link and len(arguments) <= 3:
            fail("link %s with its own quotes arrived as %r: Windows was expected to split it" % (name, arguments))
    prefix.run(prefix.wineserver, "-k", check=False)
    print("wine start: %d links reached the registered command, each whole unless it carried a quote"
          % len(LINKS))


def open_with_shell(prefix, tool, link):
    """ShellExecuteExW(link), waited for: the registered program's exit code."""
    result = prefix.run(prefix.wine, tool, "open", link, timeout=120)
    codes = [line[5:] for line in result.stdout.splitlines() if line.startswith("exit=")]
    if len(codes) != 1:
        fail("wine_tool open %r printed no exit code: %s %s" % (link, result.stdout, result.stderr))
    return int(codes[0])


def log_end(prefix):
    log = os.path.join(prefix.drive_c, "users", prefix.user, "AppData", "Roaming", "zanfiro", "log",
                       "zanfiroWebLauncher.log")
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read()[-800:]
    except FileNotFoundError:
        return "(no log)"


def hand_over_to_program(prefix, program, recorder, tool, signer):
    """The installed program back in place, the fake zanfiro where the
    launcher looks for zanfiro, and a launcher serving."""
    prefix.run(prefix.wineserver, "-k", check=False)
    shutil.copyfile(program, prefix.unix_path(PROGRAM))
    zanfiro = prefix.unix_path(ZANFIRO)
    os.makedirs(os.path.dirname(zanfiro))
    shutil.copyfile(recorder, zanfiro)
    with open(os.path.join(SOURCE, "tests", "fixtures", "user-ids.json")) as f:
        table = {case["id"]: case["argument"] for case in json.load(f)["ids"]}
    # The same key as the user's own: Wine keeps no owner or access list of
    # its own for a file (it shows the Unix user as the owner), so the
    # launcher rightly ignores the machine-wide file here.
    user_keys = os.path.join(prefix.drive_c, "users", prefix.user, "AppData", "Roaming", "zanfiro")
    os.makedirs(user_keys, exist_ok=True)
    shutil.copyfile(signer.public_path, os.path.join(user_keys, "start-keys.pem"))

    launcher = subprocess.Popen([prefix.wine, PROGRAM], env=prefix.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_status_answer(START_TIMEOUT)
        for number, user_id in enumerate(IDS):
            link = signer.link(user_id=user_id)
            if number == 0:
                for bad in [link + '" -kill "x', link + " -kill", link + "%22%20-kill", link + " "]:
                    code = open_with_shell(prefix, tool, bad)
                    if code != 1:
                        fail("the hostile link %r ended with %d, not 1; the log ends: %s"
                             % (bad, code, log_end(prefix)))
                    if read_records(os.path.dirname(zanfiro)):
                        fail("the hostile link %r started zanfiro" % bad)
                    if ask_status() != STATUS_ANSWER:
                        fail("after the hostile link %r the launcher no longer serves" % bad)
            else:
                time.sleep(3.2)  # one start per 3 s through links
            code = open_with_shell(prefix, tool, link)
            if code != 0:
                fail("the signed link for %r ended with %d; the log ends: %s" % (user_id, code, log_end(prefix)))
            if not wait_for(lambda: read_records(os.path.dirname(zanfiro)), START_TIMEOUT, interval=0.2):
                fail("the signed link for %r started no zanfiro" % user_id)
            started = read_records(os.path.dirname(zanfiro))
            if len(started) != 1 or started[0][1][1:] != [table[user_id]]:
                fail("the link for %r started zanfiro with %r, expected once with [%r]"
                     % (user_id, [arguments[1:] for _, arguments in started], table[user_id]))
            clear_records(os.path.dirname(zanfiro))
        if ask_status() != STATUS_ANSWER:
            fail("the launcher stopped serving during the links")
    finally:
        prefix.run(prefix.wineserver, "-k", check=False)
        launcher.wait(timeout=60)
    print("ShellExecuteExW, the installed program: %d signed links started zanfiro with the table's argument, "
          "4 hostile forms started nothing, the launcher kept serving" % len(IDS))


def per_user_keys(prefix, setup, keys):
    """Per user the key file is the user's own %APPDATA%\\zanfiro\\start-keys.pem;
    its uninstaller removes it and leaves the user's log."""
    folder = os.path.join(prefix.drive_c, "users", prefix.user, "AppData", "Roaming", "zanfiro")
    user_file = os.path.join(folder, "start-keys.pem")
    if os.path.exists(user_file):
        os.remove(user_file)
    prefix.run(prefix.wine, setup, "/S", timeout=300)
    with open(keys, "rb") as f:
        if not os.path.isfile(user_file) or open(user_file, "rb").read() != f.read():
            fail("a per-user install with START_KEYS placed no %s like the one given" % user_file)
    entry = prefix.registry("HKCU\\" + ENTRY) or {}
    uninstaller = entry.get("UninstallString", "").strip('"')
    if not uninstaller:
        fail("the per-user install left no uninstall entry: %r" % entry)
    prefix.run(prefix.wine, uninstaller, "/S", timeout=300)
    prefix.run(prefix.wineserver, "-w", timeout=300)
    if os.path.exists(user_file):
        fail("the per-user uninstaller left %s" % user_file)
    if not os.path.isdir(os.path.join(folder, "log")):
        fail("the per-user uninstaller took the user's log folder with it")
    print("per user: START_KEYS as the user's own start-keys.pem, removed by the uninstaller, the log kept")


def squatted_is_refused(prefix, setup, folder):
    """A link in the key folder's place (here a unix symbolic link, which
    Wine shows as a reparse point, as a junction is on Windows) stops the
    per-machine install with exit 2 before anything is written through it
    or installed."""
    elsewhere = os.path.join(folder, "elsewhere")
    os.makedirs(elsewhere)
    place = os.path.dirname(prefix.unix_path(KEYS))
    os.symlink(elsewhere, place)
    result = prefix.run(prefix.wine, setup, "/S", "/AllUsers", timeout=300, check=False)
    prefix.run(prefix.wineserver, "-k", check=False)
    if result.returncode != 2:
        fail("the install over a linked %s ended with %d, not 2" % (ntpath.dirname(KEYS), result.returncode))
    if os.listdir(elsewhere):
        fail("the install wrote through the link in place of %s: %r" % (ntpath.dirname(KEYS), os.listdir(elsewhere)))
    if os.path.exists(prefix.unix_path(FOLDER)) or prefix.registry("HKLM\\" + SCHEME_KEY) is not None:
        fail("the refused install still installed the program or the scheme")
    os.remove(place)
    print("a link in place of %s: the install stops with 2, nothing written" % ntpath.dirname(KEYS))


def in_namespace(makensis, script, program, version, recorder, tool, prefix_script, wine):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="zwl-wine-handover-") as folder:
        signer = Signer(os.path.join(folder, "signer"))
        keys = signer.public_path
        setup = os.path.join(folder, "zanfiroWebLauncher-keys.exe")
        build_installer(makensis, script, program, version, keys, setup)

        prefix = Prefix(folder, prefix_script, wine)
        try:
            prefix.create()
            squatted_is_refused(prefix, setup, folder)
            prefix.run(wine, setup, "/S", "/AllUsers", timeout=300)
            if prefix.registry("HKLM\\" + SCHEME_KEY) is None:
                fail("the per-machine install registered no scheme in HKLM\\%s" % SCHEME_KEY)
            if not os.path.isfile(prefix.unix_path(KEYS)):
                fail("the per-machine install with START_KEYS placed no %s" % KEYS)
            with open(keys, "rb") as f, open(prefix.unix_path(KEYS), "rb") as g:
                if f.read() != g.read():
                    fail("%s is not the START_KEYS file given to the installer" % KEYS)
            print("per machine: START_KEYS in %s, the scheme in HKLM\\%s" % (KEYS, SCHEME_KEY))

            hand_over_to_recorder(prefix, recorder)
            hand_over_to_program(prefix, program, recorder, tool, signer)

            uninstaller = prefix.unix_path(FOLDER + "\\uninstall.exe")
            prefix.run(wine, uninstaller, "/S", "/AllUsers", timeout=300)
            prefix.run(prefix.wineserver, "-w", timeout=300)
            if prefix.registry("HKLM\\" + SCHEME_KEY) is not None:
                fail("the uninstaller left HKLM\\%s" % SCHEME_KEY)
            if os.path.lexists(os.path.dirname(prefix.unix_path(KEYS))):
                fail("the uninstaller left %s: %r" % (ntpath.dirname(KEYS),
                                                      os.listdir(os.path.dirname(prefix.unix_path(KEYS)))))
            print("uninstalled: no scheme, no key file")
            per_user_keys(prefix, setup, keys)
        finally:
            prefix.remove()


def main():
    if sys.argv[1:2] == ["--in-namespace"]:
        in_namespace(*sys.argv[2:10])
        return 0
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: a network namespace of its own needs root and unshare")
        return 77
    arguments = [os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[1:9]]
    result = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--in-namespace"]
                            + arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        fail(result.stderr.strip() or "exit %d" % result.returncode)
    return 0


if __name__ == "__main__":
    run_test(main)

"""The Windows installer as a user meets it, in a fresh Wine prefix: a silent
per-user install (files, Run value, uninstall entry, the start links'
scheme in the scope's Software\\Classes, the installed launcher answering),
the same install again over the running launcher (the upgrade: the old
process ends, one launcher serves, one entry), the silent uninstall
named by the entry (nothing left, the scheme unregistered, nothing listens,
the user's log stays);
then the same for a per-machine install (/AllUsers) and for a folder chosen
with /D=; then an upgrade over a launcher that cannot answer. Prints the
times.

    test_windows_installer.py [--signed-by <CA.pem>] [--carries <start-keys.pem> <allowed-origins.txt>]
                              <setup.exe> <version> <wine_tool.exe> <prefix.sh> [<wine>]

With --signed-by, the program and the uninstaller that each install writes
must carry Authenticode signatures that osslsigncode verifies against that
certificate authority.

Every per-machine install makes %ProgramData%\\zanfiro (Administrators' own:
Wine keeps no access lists, so only that the folder is made shows here) and
its uninstaller removes it. With --carries, the installer must carry the
owner's files (make windows-installer or make release with START_KEYS and
ALLOWED_ORIGINS): each install writes both, per user into the user's
%APPDATA%\\zanfiro, where the user's list decides (a page of a listed origin
is answered, one without Origin refused), per machine into
%ProgramData%\\zanfiro, which Wine shows as the user's (Wine keeps no owner
but the user's): there the launcher allows no page and its log says that
the machine-wide list is not trusted. Each uninstall removes them.

Port 5560 must be this test's: run it in a network namespace of its own
(unshare -n) beside another launcher."""

import getpass
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from installed import REJECTION, STATUS_ANSWER, ask_status, fail, run_test, port_is_free, wait_for

VERSION = None  # from the command line
SIGNED_BY = None  # a certificate authority's file, with --signed-by
CARRIES = None  # {file name: bytes} of the owner's files, with --carries
MACHINE_FOLDER = "C:\\ProgramData\\zanfiro"
OWNER_FILES = ["start-keys.pem", "allowed-origins.txt"]
NAME = "zanfiro web launcher"
RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENTRY = UNINSTALL_KEY + "\\zanfiroWebLauncher"
SCHEME_KEY = r"Software\Classes\zanfiro-web-launcher"
# A launcher that starts, answers or ends under Wine takes a few seconds at most.
SERVE_TIMEOUT = 30
# How often a reg query that ends without a word is asked (see Prefix.registry).
REG_ATTEMPTS = 3


class Prefix:
    """A fresh Wine prefix and the commands that run in it."""

    def __init__(self, folder, prefix_script, wine):
        self.path = os.path.join(folder, "prefix")
        self.script = prefix_script
        self.wine = wine
        wine_folder = os.path.dirname(shutil.which(wine) or wine)
        self.wineserver = os.path.join(wine_folder, "wineserver")
        if not os.path.exists(self.wineserver):
            self.wineserver = "wineserver"
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d", HOME=self.path + ".home", LC_ALL="C.UTF-8")
        self.drive_c = os.path.join(self.path, "drive_c")
        # Wine names the profile folder after $USER, which may be any name.
        self.user = os.environ.get("USER") or getpass.getuser()

    def create(self):
        self.run("sh", self.script, "create", self.path, self.wine, timeout=300)

    def remove(self):
        subprocess.run(["sh", self.script, "remove", self.path, self.wine], env=self.env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def run(self, *command, timeout=120, check=True, env=None):
        # Files, not pipes: a launcher that the command starts inherits them
        # and would hold a pipe open for as long as it runs.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(command, env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=timeout)
            out.seek(0)
            err.seek(0)
            result.stdout = out.read().decode("utf-8", "replace")
            result.stderr = err.read().decode("utf-8", "replace")
        if check and result.returncode != 0:
            fail("%s ended with %d: %s" % (" ".join(command), result.returncode, result.stderr.strip()))
        return result

    def timed(self, *command):
        """Runs a Windows program until it ends; returns the seconds it took."""
        start = time.monotonic()
        self.run(self.wine, *command, timeout=300)
        return time.monotonic() - start

    def unix_path(self, windows_path):
        """C:\\a\\b as a path below the prefix."""
        match = re.match(r"^[Cc]:\\(.*)$", windows_path)
        if not match:
            fail("%r is not a path on drive C:" % windows_path)
        return os.path.join(self.drive_c, *match.group(1).split("\\"))

    def reg(self, *arguments):
        """Runs Wine's reg with these arguments. A missing key is an answer
        ("Unable to find"). Now and then (twice in about 60 runs of query,
        once in an export) Wine's reg ends with 1 and says nothing at all,
        right after an install; asking again then answers. Why is not known
        yet: reg runs with Wine's error channel on, so that such an end shows
        what Wine said about it. Only an end without a word of reg's own is
        tried again, and said with Wine's words; any other failure fails."""
        for attempt in range(1, REG_ATTEMPTS + 1):
            result = self.run(self.wine, "reg", *arguments, check=False, env={"WINEDEBUG": "err+all"})
            if result.returncode == 0 or "Unable to find the specified registry key" in result.stdout:
                return result
            wine_only = all(line.startswith(("err:", "wine:")) or not line.strip()
                            for line in result.stderr.splitlines())
            if result.stdout.strip() or not wine_only or attempt == REG_ATTEMPTS:
                fail("reg %s ended with %d: %s %s" % (" ".join(arguments), result.returncode, result.stdout.strip(),
                                                      result.stderr.strip()))
            print("note: reg %s ended with %d without a word of reg's; Wine said: %s; asking again"
                  % (" ".join(arguments), result.returncode, result.stderr.strip()[-2000:] or "nothing"))
            time.sleep(1)

    def registry(self, key):
        """The values of a registry key ({name: data}), or None when it is missing."""
        result = self.reg("query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.replace("\r\n", "\n").splitlines():
            match = re.match(r"^    (.*?)    (REG_\w+)    (.*)$", line)
            if match:
                values[match.group(1)] = match.group(3)
        values.update(self.exported_strings(key))
        return values

    def exported_strings(self, key):
        """The string values of a key as reg export writes them, in UTF-16:
        reg query writes in the OEM code page (437 under Wine), where a
        user's folder named in another script reads as "?"."""
        export = os.path.join(self.drive_c, "zwl-export.reg")
        result = self.reg("export", key, "C:\\zwl-export.reg", "/y")
        if result.returncode != 0:
            fail("reg export %s: %s" % (key, result.stdout.strip()))
        with open(export, "rb") as f:
            text = f.read().decode("utf-16")
        os.remove(export)
        strings = {}
        sections = 0
        for line in text.splitlines():
            # The key's own section only: its subkeys' sections follow it.
            if line.startswith("["):
                sections += 1
            if sections != 1:
                continue
            # "name"="value", or @="value" for the key's default value, which
            # reg query calls (Default).
            match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")="((?:[^"\\]|\\.)*)"$', line)
            if match:
                name = "(Default)" if match.group(1) == "@" else re.sub(r"\\(.)", r"\1", match.group(2))
                strings[name] = re.sub(r"\\(.)", r"\1", match.group(3))
        return strings

    def subkeys(self, key):
        """The names of a key's subkeys (reg lists them by their full names,
        after the key itself when it has values)."""
        result = self.run(self.wine, "reg", "query", key, check=False)
        below = "\\" + key.split("\\", 1)[1].lower() + "\\"
        return [line.strip().split("\\")[-1] for line in result.stdout.splitlines()
                if line.startswith("HKEY_") and below in line.lower()]

    def launchers(self):
        """Unix process ids of this prefix's running zanfiroWebLauncher.exe."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read()
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environment = f.read().split(b"\0")
                with open("/proc/%s/stat" % pid, "rb") as f:
                    state = f.read().rsplit(b")", 1)[1].split()[0]
            except OSError:
                continue
            if (b"zanfiroWebLauncher.exe" in command and state not in (b"Z", b"X")
                    and b"WINEPREFIX=" + self.path.encode() in environment):
                found.append(int(pid))
        return found


def check_installed(prefix, root, folder):
    """Files, Run value and uninstall entry of an install into folder (a
    Windows path); returns the entry."""
    for name in ["zanfiroWebLauncher.exe", "uninstall.exe"]:
        if not os.path.isfile(prefix.unix_path(folder + "\\" + name)):
            fail("no %s in %s after installing" % (name, folder))
    run = prefix.registry(root + "\\" + RUN_KEY) or {}
    if run.get("zanfiroWebLauncher") != '"%s\\zanfiroWebLauncher.exe"' % folder:
        fail("the Run value in %s is %r" % (root, run.get("zanfiroWebLauncher")))
    entry = prefix.registry(root + "\\" + ENTRY)
    if entry is None:
        fail("no uninstall entry %s\\%s; the key below %s holds %r" % (
            root, ENTRY, UNINSTALL_KEY, prefix.subkeys(root + "\\" + UNINSTALL_KEY)))
    uninstaller = '"%s\\uninstall.exe"' % folder + (" /AllUsers" if root == "HKLM" else "")
    expected = {"DisplayName": NAME, "DisplayVersion": VERSION, "Publisher": "zanfiro", "InstallLocation": folder,
                "UninstallString": uninstaller, "QuietUninstallString": uninstaller + " /S"}
    wrong = {key: entry.get(key) for key in expected if entry.get(key) != expected[key]}
    if wrong:
        fail("uninstall entry values %r, expected %r" % (wrong, {key: expected[key] for key in wrong}))
    # The installed files' size in KiB, as NSIS's GetSize counts it (each
    # file rounded down), not bytes nor zero.
    files = os.listdir(prefix.unix_path(folder))
    total = sum(os.path.getsize(os.path.join(prefix.unix_path(folder), name)) for name in files)
    size = int(entry.get("EstimatedSize", "0"), 16)
    if not total // 1024 - len(files) <= size <= total // 1024:
        fail("EstimatedSize is %d KiB; the installed files %r hold %d bytes" % (size, files, total))
    return entry


def check_scheme(prefix, root, folder):
    """The start links' scheme, registered in this scope only: a URL
    protocol named zanfiro, as its .desktop entry is on Linux,
    whose command hands the link over as one quoted argument."""
    scheme = prefix.registry(root + "\\" + SCHEME_KEY)
    if scheme is None or scheme.get("URL Protocol") != "" or scheme.get("(Default)") != "URL:zanfiro":
        fail("%s\\%s is no URL protocol named URL:zanfiro: %r" % (root, SCHEME_KEY, scheme))
    command = (prefix.registry(root + "\\" + SCHEME_KEY + r"\shell\open\command") or {}).get("(Default)")
    expected = '"%s\\zanfiroWebLauncher.exe" --open-url "%%1"' % folder
    if command != expected:
        fail("the scheme's command in %s is %r, expected %r" % (root, command, expected))
    other = "HKLM" if root == "HKCU" else "HKCU"
    if prefix.registry(other + "\\" + SCHEME_KEY) is not None:
        fail("an install in %s registered the scheme in %s too" % (root, other))


def check_signed(prefix, folder):
    """The installed program and uninstaller verify against SIGNED_BY."""
    for name in ["zanfiroWebLauncher.exe", "uninstall.exe"]:
        path = prefix.unix_path(folder + "\\" + name)
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", SIGNED_BY, "-in", path],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            fail("the installed %s does not verify against %s: %s"
                 % (name, SIGNED_BY, (result.stdout + result.stderr).strip()[-2000:]))


def log_folder(prefix):
    return os.path.join(prefix.drive_c, "users", prefix.user, "AppData", "Roaming", "zanfiro", "log")


def stops_logged(prefix):
    """How often the user's logs (the log and its copies) show a launcher
    stopped by -kill."""
    folder = log_folder(prefix)
    count = 0
    for suffix in ["", ".1", ".2", ".3", ".4"]:
        try:
            with open(os.path.join(folder, "zanfiroWebLauncher.log" + suffix), "rb") as f:
                count += f.read().count(b"quit received!")
        except FileNotFoundError:
            pass
    return count


def owner_folder(prefix, root):
    """Where an install of the scope puts the owner's files, as Windows names it."""
    if root == "HKLM":
        return MACHINE_FOLDER
    return "C:\\users\\%s\\AppData\\Roaming\\zanfiro" % prefix.user


def check_owner_files(prefix, root, installed):
    """Per machine, the folder is there after an install and gone after the
    uninstall; the owner's files are there (with --carries) while it is
    installed, and never without."""
    folder = owner_folder(prefix, root)
    if root == "HKLM" and os.path.isdir(prefix.unix_path(folder)) != installed:
        fail("%s is %s after the per-machine %s" % (folder, "missing" if installed else "still there",
                                                    "install" if installed else "uninstall"))
    for name in OWNER_FILES:
        path = prefix.unix_path(folder + "\\" + name)
        if CARRIES and installed:
            if not os.path.isfile(path) or open(path, "rb").read() != CARRIES[name]:
                fail("the install did not write %s\\%s as the installer carries it" % (folder, name))
        elif os.path.lexists(path):
            fail("%s\\%s is there %s" % (folder, name, "after the uninstall" if CARRIES else
                                         "although the installer carries no such file"))


def listed_origins():
    lines = [line.split(b"#")[0].strip() for line in CARRIES["allowed-origins.txt"].replace(b"\r", b"").split(b"\n")]
    return [line for line in lines if line]


def serving_as_installed(prefix, root):
    """The launcher serves as its scope's files have it: without the owner's
    list every page is answered; with the user's, a page of a listed origin
    and no other; with a machine-wide one, which Wine shows as the user's,
    no page, and the log says why."""
    answer = wait_for(ask_status, SERVE_TIMEOUT, interval=0.1)
    if answer is None:
        fail("nothing answered on 127.0.0.1:5560 within %d s" % SERVE_TIMEOUT)
    if not CARRIES:
        if answer != STATUS_ANSWER:
            fail("the status answer is %r, not the expected %r" % (answer, STATUS_ANSWER))
        return
    if answer != REJECTION:
        fail("with the owner's list installed a page without Origin got %r, not the rejection" % answer)
    first = listed_origins()[0]
    listed = ask_status(origin=first)
    if root == "HKLM":
        line = "Allowed origins: %s\\allowed-origins.txt not trusted (" % MACHINE_FOLDER
        if listed != REJECTION:
            fail("under Wine the machine-wide list must not be trusted, yet %s was answered: %r" % (first, listed))
    else:
        line = "Allowed origins: %d listed in %s\\allowed-origins.txt" % (len(listed_origins()),
                                                                         owner_folder(prefix, root))
        if not listed or not listed.startswith(b"HTTP/1.1 200 OK\r\n"):
            fail("a page of %s, which the user's list names, got %r" % (first, listed))
    log = os.path.join(log_folder(prefix), "zanfiroWebLauncher.log")
    if not wait_for(lambda: os.path.isfile(log) and line.encode() in open(log, "rb").read(), 10):
        fail("the launcher's log lacks %r" % line)


def one_launcher_serves(prefix, root="HKCU"):
    serving_as_installed(prefix, root)
    launchers = wait_for(lambda: len(prefix.launchers()) == 1 and prefix.launchers(), 5)
    if not launchers:
        fail("%d launchers run in the prefix, not one: %r" % (len(prefix.launchers()), prefix.launchers()))
    return launchers[0]


def install_upgrade_uninstall(prefix, setup, root, folder, options):
    # The stops are counted in the log and its four copies: each round
    # starts without the earlier rounds' logs, which rotation would push out
    # of the count.
    for name in glob.glob(os.path.join(log_folder(prefix), "zanfiroWebLauncher.log*")):
        os.remove(name)
    times = {}
    times["install"] = prefix.timed(setup, "/S", *options)
    check_installed(prefix, root, folder)
    check_owner_files(prefix, root, True)
    if SIGNED_BY:
        check_signed(prefix, folder)
    first = one_launcher_serves(prefix, root)

    # Stopped with -kill before its file is replaced, not killed, nor
    # crashed by a file replaced under it.
    stops = stops_logged(prefix)
    times["upgrade"] = prefix.timed(setup, "/S", *options)
    if stops_logged(prefix) != stops + 1:
        fail("the upgrade did not stop the running launcher with -kill: %d stops logged before, %d after"
             % (stops, stops_logged(prefix)))
    entry = check_installed(prefix, root, folder)
    check_owner_files(prefix, root, True)
    second = one_launcher_serves(prefix, root)
    if second == first:
        fail("after the upgrade the old launcher (process %d) still serves" % first)
    if first in prefix.launchers():
        fail("the old launcher (process %d) still runs after the upgrade" % first)
    entries = [key for key in prefix.subkeys(root + "\\" + UNINSTALL_KEY) if "zanfiro" in key.lower()]
    if len(entries) != 1:
        fail("%d uninstall entries for the launcher: %r" % (len(entries), entries))
    check_scheme(prefix, root, folder)

    # As Add/Remove Programs would: the entry's quiet command. The
    # uninstaller copies itself away and returns at once; wineserver -w
    # waits until that copy and everything else of the prefix has ended.
    stops = stops_logged(prefix)
    match = re.match(r'^"([^"]+)"\s*(.*)$', entry["QuietUninstallString"])
    start = time.monotonic()
    prefix.run(prefix.wine, match.group(1), *match.group(2).split(), timeout=300)
    prefix.run(prefix.wineserver, "-w", timeout=300)
    times["uninstall"] = time.monotonic() - start
    if stops_logged(prefix) != stops + 1:
        fail("the uninstaller did not stop the launcher with -kill: %d stops logged before, %d after"
             % (stops, stops_logged(prefix)))

    left = [path for path in [prefix.unix_path(folder)] if os.path.exists(path)]
    if left:
        fail("the uninstaller left %s: %r" % (left, os.listdir(left[0])))
    check_owner_files(prefix, root, False)
    if "zanfiroWebLauncher" in (prefix.registry(root + "\\" + RUN_KEY) or {}):
        fail("the Run value in %s is still there" % root)
    if prefix.registry(root + "\\" + ENTRY) is not None:
        fail("the uninstall entry %s\\%s is still there" % (root, ENTRY))
    if prefix.registry(root + "\\" + SCHEME_KEY) is not None:
        fail("the uninstaller left the scheme %s\\%s" % (root, SCHEME_KEY))
    if prefix.launchers():
        fail("launchers still run after uninstalling: %r" % prefix.launchers())
    if not wait_for(port_is_free, 5) or ask_status(timeout=1) is not None:
        fail("something still listens on 127.0.0.1:5560 after uninstalling")
    log = os.path.join(log_folder(prefix), "zanfiroWebLauncher.log")
    if not os.path.isfile(log):
        fail("the user's log %s went with the uninstall; it must stay" % log)
    return times


def stuck_launcher_is_moved_aside(prefix, setup, folder):
    """An upgrade while the running launcher cannot answer -kill (its process
    stopped): the installer waits, moves the held file aside, installs and
    ends. Once the old launcher runs again it takes the queued -kill and
    ends, and the new one serves; the uninstaller removes the moved file."""
    prefix.timed(setup, "/S")
    old = one_launcher_serves(prefix)
    os.kill(old, signal.SIGSTOP)
    try:
        seconds = prefix.timed(setup, "/S")
        for name in ["zanfiroWebLauncher.exe", "zanfiroWebLauncher.exe.old"]:
            if not os.path.isfile(prefix.unix_path(folder + "\\" + name)):
                fail("after an upgrade over a stuck launcher there is no %s: %r"
                     % (name, os.listdir(prefix.unix_path(folder))))
    finally:
        os.kill(old, signal.SIGCONT)
    # The new launcher retries its port every 15 s until the old one has gone.
    if not wait_for(lambda: old not in prefix.launchers(), SERVE_TIMEOUT):
        fail("the old launcher (process %d) did not end on the queued -kill" % old)
    serving = REJECTION if CARRIES else STATUS_ANSWER
    if not wait_for(lambda: ask_status() == serving and len(prefix.launchers()) == 1, 45):
        fail("no single new launcher serves after the stuck one ended: %r" % prefix.launchers())
    entry = prefix.registry("HKCU\\" + ENTRY)
    match = re.match(r'^"([^"]+)"\s*(.*)$', entry["QuietUninstallString"])
    prefix.run(prefix.wine, match.group(1), *match.group(2).split(), timeout=300)
    prefix.run(prefix.wineserver, "-w", timeout=300)
    if os.path.exists(prefix.unix_path(folder)):
        fail("the uninstaller left %r" % os.listdir(prefix.unix_path(folder)))
    return seconds


def check_version_resource(prefix, setup, tool):
    result = prefix.run(prefix.wine, tool, "version", "Z:" + os.path.abspath(setup).replace("/", "\\"))
    items = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    expected = {"fixed.FileVersion": VERSION + ".0", "fixed.ProductVersion": VERSION + ".0",
                "FileDescription": NAME, "FileVersion": VERSION + ".0", "ProductVersion": VERSION + ".0",
                "ProductName": "zanfiro", "InternalName": "zanfiroWebLauncher"}
    strings = {key.split(".", 1)[1]: value for key, value in items.items() if not key.startswith("fixed.")}
    found = {key: items.get(key) if key.startswith("fixed.") else strings.get(key) for key in expected}
    if found != expected:
        fail("the installer's version resource has %r, expected %r" % (found, expected))


def main():
    global VERSION, SIGNED_BY, CARRIES
    arguments = sys.argv[1:]
    if arguments[:1] == ["--signed-by"]:
        SIGNED_BY = os.path.abspath(arguments[1])
        arguments = arguments[2:]
    if arguments[:1] == ["--carries"]:
        CARRIES = {}
        for name, path in zip(OWNER_FILES, arguments[1:3]):
            with open(path, "rb") as f:
                CARRIES[name] = f.read()
        arguments = arguments[3:]
    setup, VERSION, tool, prefix_script = arguments[:4]
    setup, tool, prefix_script = map(os.path.abspath, (setup, tool, prefix_script))
    wine = arguments[4] if len(arguments) > 4 else "wine"
    if not port_is_free():
        fail("port 5560 is taken before the test: run it in a network namespace of its own (unshare -n)")
    with tempfile.TemporaryDirectory(prefix="zwl-installer-") as folder:
        prefix = Prefix(folder, prefix_script, wine)
        try:
            prefix.create()
            check_version_resource(prefix, setup, tool)
            print("installer: %d bytes, version resource %s.0%s%s" % (os.path.getsize(setup), VERSION,
                  ", what it installs signed by %s" % SIGNED_BY if SIGNED_BY else "",
                  ", carrying the owner's %s" % " and ".join(OWNER_FILES) if CARRIES else ""))
            user_folder = "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (prefix.user, NAME)
            # /D= comes last, unquoted: Wine would quote a folder with spaces.
            chosen = "C:\\zanfiro-launcher-elsewhere"
            for scope, root, folder, options in [("per user", "HKCU", user_folder, []),
                                                 ("per machine", "HKLM", "C:\\Program Files\\" + NAME,
                                                  ["/AllUsers"]),
                                                 ("per user, /D=", "HKCU", chosen, ["/D=" + chosen])]:
                times = install_upgrade_uninstall(prefix, setup, root, folder, options)
                print("%s: install %.1f s, upgrade %.1f s, uninstall %.1f s"
                      % (scope, times["install"], times["upgrade"], times["uninstall"]))
            print("upgrade over a stuck launcher: %.1f s" % stuck_launcher_is_moved_aside(prefix, setup, user_folder))
        finally:
            prefix.remove()
    return 0


if __name__ == "__main__":
    run_test(main)

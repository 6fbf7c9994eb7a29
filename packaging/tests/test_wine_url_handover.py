"""Start links handed over by Windows, under Wine, in a fresh prefix and a
network namespace of the test's own: the installer, built here with a
throw-away key file (START_KEYS), installs per machine (/AllUsers): refused
while a link stands in the key folder's place, then the key file lands in
%ProgramData%\\zanfiro and the scheme in
HKLM\\Software\\Classes. Then `wine start <link>` (ShellExecute, as a browser
hands a link over) for each link of the table, first to a recorder in the
program's place: a link arrives as the one argument after --open-url, and a
link with a quote of its own closes the registered quotes and arrives split
(which the program must refuse). The uninstaller removes the scheme and the
key file.

    test_wine_url_handover.py <makensis> <installer script> <zanfiroWebLauncher.exe> <version>
                              <fake_zanfiro_win.exe> <prefix.sh> <wine>
Exit 77: skipped (not root: the network namespace)."""

import ntpath
import os
import shutil
import subprocess
import sys
import tempfile
import time

from installed import fail, run_test, wait_for
from test_windows_installer import Prefix, SCHEME_KEY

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
    result = subprocess.run([makensis, "-V2", "-WX", "-DVERSION=" + version, "-DSTART_KEYS=" + keys,
                             "-DPROGRAM=" + program, "-DOUTFILE=" + out, script], stdin=subprocess.DEVNULL,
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


def in_namespace(makensis, script, program, version, recorder, prefix_script, wine):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="zwl-wine-handover-") as folder:
        key = os.path.join(folder, "key.pem")
        keys = os.path.join(folder, "start-keys.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", keys], check=True, capture_output=True)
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

            uninstaller = prefix.unix_path(FOLDER + "\\uninstall.exe")
            prefix.run(wine, uninstaller, "/S", "/AllUsers", timeout=300)
            prefix.run(prefix.wineserver, "-w", timeout=300)
            if prefix.registry("HKLM\\" + SCHEME_KEY) is not None:
                fail("the uninstaller left HKLM\\%s" % SCHEME_KEY)
            if os.path.lexists(os.path.dirname(prefix.unix_path(KEYS))):
                fail("the uninstaller left %s: %r" % (ntpath.dirname(KEYS),
                                                      os.listdir(os.path.dirname(prefix.unix_path(KEYS)))))
            print("uninstalled: no scheme, no key file")
        finally:
            prefix.remove()


def main():
    if sys.argv[1:2] == ["--in-namespace"]:
        in_namespace(*sys.argv[2:9])
        return 0
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: a network namespace of its own needs root and unshare")
        return 77
    arguments = [os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[1:8]]
    result = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--in-namespace"]
                            + arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        fail(result.stderr.strip() or "exit %d" % result.returncode)
    return 0


if __name__ == "__main__":
    run_test(main)

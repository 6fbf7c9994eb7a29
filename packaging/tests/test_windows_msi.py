"""The MSI as an IT department meets it.

First its tables, read back with msiinfo (what Wine cannot show at work:
the custom actions, their kinds, order and conditions; the DLL and the
program it carries; the codes; the cabinet's file times), and msi.sh's
promise that the same inputs give the same bytes, a new version a new
product code and a new input a new package code.

Then under Wine, with `wine msiexec ... /qn /l*v`, in a fresh prefix and a
network namespace of the test's own, as a fleet's tools run it:
  - an MSI of a lower version installed with START_KEYS= and
    ALLOWED_ORIGINS= naming files: the program, the machine's Run value, the
    start links' scheme with its command read back whole, Windows
    Installer's uninstall entry, the two files in %ProgramData%\\zanfiro; no
    launcher started;
  - the launcher started by hand serves, and allows no page: Wine shows the
    machine-wide list as the user's (it keeps no owner of its own), so the
    launcher never trusts it there, and its log says so;
  - this version over it (a major upgrade) while that launcher runs, with a
    new ALLOWED_ORIGINS only: the launcher was stopped with -kill, no
    launcher holds the old file, one uninstall entry, the new program, the
    key file kept and the origins list replaced;
  - the launcher started by hand again, and a signed start link handed to
    the registered scheme (ShellExecuteExW) starts the fake zanfiro with the
    table's argument (with the user's own key file: Wine keeps no rights, so
    the launcher never trusts a machine-wide file there);
  - the uninstall, with the launcher running: stopped with -kill, and
    nothing it wrote left, the user's log kept;
  - a table of refusals, each with its words in the MSI log, exit 1603 and
    nothing installed: unfit START_KEYS and ALLOWED_ORIGINS, a link in place
    of %ProgramData%\\zanfiro (nothing written through it), the NSIS
    installer's per-machine and per-user installs (each followed by the way
    from one to the other: its uninstaller, then the MSI installs, and makes
    %ProgramData%\\zanfiro, files or not);
  - an MSI built with START_KEYS (make windows-msi START_KEYS=...): a
    START_KEYS given at install time wins over the key file it carries, the
    same command with another START_KEYS replaces it; the uninstall removes
    the file it wrote; installed again, it places the key file it carries,
    and its uninstall leaves a file placed by hand.
Prints the times.

    test_windows_msi.py <msi> <version> <program.exe> <actions.dll> <msi.sh> <setup.exe>
                        <fake_zanfiro_win.exe> <wine_tool.exe> <prefix.sh> <wine>
Exit 77: skipped (not root: the network namespace)."""

import calendar
import glob
import hashlib
import json
import ntpath
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from installed import REJECTION, ask_status, fail, port_is_free, run_test, wait_for
from start_link_signer import Signer
from test_windows_installer import ENTRY, RUN_KEY, SCHEME_KEY, UNINSTALL_KEY, Prefix, log_folder, stops_logged
from test_wine_url_handover import ZANFIRO, clear_records, log_end, open_with_shell, read_records

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
NAME = "zanfiro web launcher"
PUBLISHER = "zanfiro"
FOLDER = "C:\\Program Files\\" + NAME
PROGRAM = FOLDER + "\\zanfiroWebLauncher.exe"
MACHINE_FOLDER = "C:\\ProgramData\\zanfiro"
KEYS = MACHINE_FOLDER + "\\start-keys.pem"
ORIGINS = MACHINE_FOLDER + "\\allowed-origins.txt"
UPGRADE_CODE = "{6E1D4C2B-93A7-4F58-B0E2-7A4C9D3F1B86}"
# Where the MSI records the machine's files it wrote.
RECORD_KEY = r"Software\zanfiro\zanfiroWebLauncher"
# The time the test's own builds record: 2023-11-14 22:13:20 UTC.
EPOCH = 1700000000
# Windows Installer's "fatal error during installation" (1603), as a Unix
# exit status carries it: its low eight bits.
INSTALL_FAILURE = 1603 % 256
START_TIMEOUT = 30


def run(command, timeout=300, env=None):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout,
                            env=env)
    if result.returncode != 0:
        fail("%s ended with %d: %s%s" % (" ".join(command), result.returncode, result.stdout[-2000:],
                                         result.stderr[-2000:]))
    return result.stdout


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Builder:
    """MSIs built here through the project's one MSI command, msi.sh."""

    def __init__(self, script, program, actions, folder):
        self.script, self.program, self.actions, self.folder = script, program, actions, folder

    def build(self, name, version, start_keys="", allowed_origins="", epoch=EPOCH):
        out = os.path.join(self.folder, name)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), START_KEYS=start_keys, ALLOWED_ORIGINS=allowed_origins)
        env.pop("RELEASE_COMMIT", None)
        run([self.script, version, self.program, self.actions, out], env=env)
        return out


def table(msi, name):
    """The rows of a table as dictionaries of its columns."""
    lines = run(["msiinfo", "export", msi, name]).replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def summary(msi):
    return dict(line.split(": ", 1) for line in run(["msiinfo", "suminfo", msi]).splitlines() if ": " in line)


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def cabinet_files(msi):
    """(name, size, modification time as seconds since 1970 UTC) of each file
    in the embedded cabinet, from its CFFILE entries (MS-DOS date and time)."""
    data = subprocess.run(["msiinfo", "extract", msi, "launcher.cab"], stdin=subprocess.DEVNULL, capture_output=True,
                          check=True, timeout=60).stdout
    if data[:4] != b"MSCF":
        fail("the stream launcher.cab of %s is no cabinet" % msi)
    first, count = struct.unpack("<I", data[16:20])[0], struct.unpack("<H", data[28:30])[0]
    files, at = [], first
    for _ in range(count):
        size, _, _, date, clock, _ = struct.unpack("<IIHHHH", data[at:at + 16])
        end = data.index(b"\0", at + 16)
        stamp = calendar.timegm(((date >> 9) + 1980, (date >> 5) & 15, date & 31, clock >> 11, (clock >> 5) & 63,
                                 (clock & 31) * 2))
        files.append((data[at + 16:end].decode(), size, stamp))
        at = end + 1
    return files


def check_tables(msi, program, actions, version):
    """The custom actions: kinds, order and conditions; the program and the
    DLL the package carries; per machine."""
    actions_table = {row["Action"]: row for row in table(msi, "CustomAction")}
    # Type: 1 a DLL from the Binary table; +1024 deferred; +2048 without
    # impersonation (as SYSTEM); 51 sets a property.
    expected_kinds = {"CheckInstall": (1, False), "StopLauncher": (1, False), "WriteMachineFiles": (1, True),
                      "RemoveMachineFiles": (1, True), "SetWriteMachineFiles": (51, False),
                      "SetArpInstallLocation": (51, False)}
    for name, (kind, deferred) in expected_kinds.items():
        row = actions_table.get(name)
        if row is None:
            fail("%s has no custom action %s: %r" % (msi, name, sorted(actions_table)))
        number = int(row["Type"])
        if number & 0x3f != kind or bool(number & 1024) != deferred or (deferred and not number & 2048):
            fail("custom action %s is of type %d: expected kind %d, %s" % (name, number, kind,
                 "deferred, as SYSTEM" if deferred else "immediate"))
        if kind == 1 and (row["Source"] != "Actions" or row["Target"] != name):
            fail("custom action %s calls %s in %s" % (name, row["Target"], row["Source"]))
    data = actions_table["SetWriteMachineFiles"]
    if (data["Source"] != "WriteMachineFiles"
            or data["Target"] != "[START_KEYS]|[ZWL_BUILT_START_KEYS]|[ZWL_KEPT_START_KEYS]|[ALLOWED_ORIGINS]|"
                                 "[ZWL_BUILT_ALLOWED_ORIGINS]|[ZWL_KEPT_ALLOWED_ORIGINS]"):
        fail("WriteMachineFiles gets %r from %r" % (data["Target"], data["Source"]))

    sequence = {row["Action"]: (int(row["Sequence"]), row["Condition"]) for row in table(msi, "InstallExecuteSequence")}
    at = {name: value[0] for name, value in sequence.items()}
    order = ["FindRelatedProducts", "AppSearch", "LaunchConditions", "CostFinalize", "CheckInstall", "StopLauncher",
             "InstallValidate", "RemoveExistingProducts", "SetWriteMachineFiles", "InstallInitialize", "RemoveFiles",
             "RemoveMachineFiles", "InstallFiles", "WriteRegistryValues", "WriteMachineFiles", "InstallFinalize"]
    missing = [name for name in order if name not in at]
    if missing or [at[name] for name in order] != sorted(at[name] for name in order):
        fail("the execute sequence is not in the order %r (missing %r): %r" % (order, missing, sorted(at.items(),
             key=lambda item: item[1])))
    conditions = {"StopLauncher": "", "CheckInstall": 'NOT REMOVE~="ALL"', "WriteMachineFiles": 'NOT REMOVE~="ALL"',
                  "SetWriteMachineFiles": 'NOT REMOVE~="ALL"',
                  "RemoveMachineFiles": 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE'}
    wrong = {name: sequence[name][1] for name, condition in conditions.items() if sequence[name][1] != condition}
    if wrong:
        fail("custom actions run under %r, expected %r" % (wrong, {name: conditions[name] for name in wrong}))
    ui = {row["Action"] for row in table(msi, "InstallUISequence")}
    if ui & set(expected_kinds):
        fail("the UI sequence runs %r: /qn would skip them" % sorted(ui & set(expected_kinds)))

    conditions = [row["Condition"] for row in table(msi, "LaunchCondition")]
    if "NOT WIX_DOWNGRADE_DETECTED" not in conditions:
        fail("no launch condition refuses an older version over a newer one: %r" % conditions)
    searches = {row["Signature_"]: row for row in table(msi, "RegLocator")}
    nsis = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\zanfiroWebLauncher"
    for name, root in [("NsisMachineInstall", "2"), ("NsisUserInstall", "1")]:
        row = searches.get(name, {})
        if row.get("Root") != root or row.get("Key") != nsis or row.get("Name") != "UninstallString":
            fail("the search %s is %r, expected the NSIS entry in root %s" % (name, row, root))

    props = properties(msi)
    for name, value in [("ALLUSERS", "1"), ("UpgradeCode", UPGRADE_CODE), ("ProductVersion", version),
                        ("ProductName", NAME), ("Manufacturer", PUBLISHER), ("ARPNOMODIFY", "1")]:
        if props.get(name) != value:
            fail("property %s is %r, expected %r" % (name, props.get(name), value))
    if "ARPNOREPAIR" in props:
        fail("Add/Remove Programs offers no repair: ARPNOREPAIR is %r" % props["ARPNOREPAIR"])
    secure = props.get("SecureCustomProperties", "").split(";")
    if not {"START_KEYS", "ALLOWED_ORIGINS", "INSTALLDIR", "WIX_UPGRADE_DETECTED"} <= set(secure):
        fail("SecureCustomProperties is %r" % secure)
    if summary(msi).get("Template") != "x64;1033":
        fail("the package is not for x64: %r" % summary(msi).get("Template"))

    with tempfile.TemporaryDirectory(prefix="zwl-msi-tables-") as folder:
        carried = os.path.join(folder, "actions.dll")
        with open(carried, "wb") as f:
            f.write(subprocess.run(["msiinfo", "extract", msi, "Binary.Actions"], stdin=subprocess.DEVNULL,
                                   capture_output=True, check=True, timeout=60).stdout)
        if sha256(carried) != sha256(actions):
            fail("the Binary table's Actions is not %s" % actions)
        exports = run(["x86_64-w64-mingw32-objdump", "-p", carried])
        entries = [name for name in expected_kinds if not name.startswith("Set")]
        if not all(re.search(r"^\s*\[\s*\d+\] %s$" % name, exports, re.M) for name in entries):
            fail("the actions DLL does not export each of %r" % entries)
        run(["msiextract", "-C", folder, msi])
        installed = glob.glob(os.path.join(folder, "**", "zanfiroWebLauncher.exe"), recursive=True)
        if len(installed) != 1 or sha256(installed[0]) != sha256(program):
            fail("the package does not carry %s byte for byte: %r" % (program, installed))
    print("tables: the custom actions' kinds, order and conditions; the searches for the NSIS installer's entries; "
          "the DLL and the program it carries")


def check_builds(builder, version, keys):
    """The same inputs give the same bytes; the cabinet records the fixed
    time; codes follow the version and the inputs."""
    first = builder.build("first.msi", version)
    second = builder.build("second.msi", version)
    if sha256(first) != sha256(second):
        fail("two builds from the same inputs differ: %s %s" % (sha256(first), sha256(second)))
    later = builder.build("later.msi", version, epoch=EPOCH + 86400)
    times = cabinet_files(first)
    if [stamp for _, _, stamp in times] != [EPOCH] * len(times) or cabinet_files(later)[0][2] != EPOCH + 86400:
        fail("the cabinet's file times are %r, not SOURCE_DATE_EPOCH %d" % (times, EPOCH))
    stamps = {key: value for key, value in summary(first).items() if key in ("Created", "Last saved")}
    if set(stamps.values()) != {time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(EPOCH))}:
        fail("the summary's times are %r, not SOURCE_DATE_EPOCH %d" % (stamps, EPOCH))
    lower = builder.build("lower.msi", lower_version(version))
    with_keys = builder.build("keys.msi", version, start_keys=keys)
    codes = {name: (properties(path)["ProductCode"], summary(path)["Revision number (UUID)"])
             for name, path in [("first", first), ("later", later), ("lower", lower), ("keys", with_keys)]}
    if (codes["first"][0] == codes["lower"][0] or codes["first"][0] != codes["keys"][0]
            or len({package for _, package in codes.values()}) != len(codes)):
        fail("product and package codes %r: the product code must follow the version, the package code every input"
             % codes)
    print("two builds: the same bytes (SHA-256 %s); the cabinet and the summary record SOURCE_DATE_EPOCH; "
          "the product code follows the version, the package code every input" % sha256(first))
    return lower, with_keys


def lower_version(version):
    major, minor, patch = (int(part) for part in version.split("."))
    return "%d.%d.%d" % ((major, minor, patch - 1) if patch else (major, minor - 1, 0) if minor else (major - 1, 0, 0))


class Msiexec:
    """msiexec in the prefix, each run with its own verbose log."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.runs = 0

    def __call__(self, *arguments):
        """(exit code, the log's text, seconds). Now and then (once in a
        CI run) Wine ends msiexec with 1 before Windows Installer has
        written a word of its log, as Wine's reg now and then ends; such a
        run did nothing, and is tried once more, said with Wine's words. An
        exit code of Windows Installer's own always comes with its log."""
        for attempt in (1, 2):
            self.runs += 1
            log = "C:\\msi-%d.log" % self.runs
            start = time.monotonic()
            result = self.prefix.run(self.prefix.wine, "msiexec", *arguments, "/qn", "/l*v", log, timeout=300,
                                     check=False)
            self.prefix.run(self.prefix.wineserver, "-w", timeout=300, check=False)
            seconds = time.monotonic() - start
            try:
                with open(self.prefix.unix_path(log), "rb") as f:
                    text = f.read().decode("utf-8", "replace")
            except FileNotFoundError:
                text = ""
            if result.returncode != 1 or text.strip() or attempt == 2:
                return result.returncode, text, seconds
            print("note: msiexec %s ended with 1 and no log; Wine said: %s; running it again"
                  % (" ".join(arguments), result.stderr.strip()[-2000:] or "nothing"))

    def must(self, *arguments):
        code, log, seconds = self(*arguments)
        if code != 0:
            fail("msiexec %s ended with %d; the log ends:\n%s" % (" ".join(arguments), code, log_lines(log)))
        return log, seconds


def log_lines(log):
    """What an MSI log says of the actions, without its dump of properties."""
    return "\n".join(line for line in log.splitlines() if not line.startswith("Property("))[-3000:]


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def product_code(msi):
    return properties(msi)["ProductCode"]


def check_installed(prefix, msi, version):
    """The program, the Run value, the scheme, Windows Installer's entry; no
    launcher started."""
    run_value = (prefix.registry("HKLM\\" + RUN_KEY) or {}).get("zanfiroWebLauncher")
    if run_value != '"%s"' % PROGRAM:
        fail("the machine's Run value is %r" % run_value)
    scheme = prefix.registry("HKLM\\" + SCHEME_KEY)
    if scheme is None or scheme.get("URL Protocol") != "" or scheme.get("(Default)") != "URL:zanfiro":
        fail("HKLM\\%s is no URL protocol: %r" % (SCHEME_KEY, scheme))
    command = (prefix.registry("HKLM\\" + SCHEME_KEY + r"\shell\open\command") or {}).get("(Default)")
    if command != '"%s" --open-url "%%1"' % PROGRAM:
        fail("the scheme's command is %r" % command)
    if prefix.registry("HKCU\\" + SCHEME_KEY) is not None:
        fail("a per-machine install registered the scheme in HKCU too")
    entry = prefix.registry("HKLM\\" + UNINSTALL_KEY + "\\" + product_code(msi)) or {}
    expected = {"DisplayName": NAME, "DisplayVersion": version, "Publisher": PUBLISHER,
                "InstallLocation": FOLDER + "\\", "UninstallString": "MsiExec.exe /X" + product_code(msi)}
    wrong = {key: entry.get(key) for key in expected if entry.get(key) != expected[key]}
    if wrong:
        fail("the uninstall entry has %r, expected %r" % (wrong, {key: expected[key] for key in wrong}))
    ours = [key for key in prefix.subkeys("HKLM\\" + UNINSTALL_KEY) if key.startswith("{") and
            (prefix.registry("HKLM\\" + UNINSTALL_KEY + "\\" + key) or {}).get("DisplayName") == NAME]
    if ours != [product_code(msi)]:
        fail("the uninstall entries of the launcher are %r, not only %s" % (ours, product_code(msi)))
    if prefix.launchers():
        fail("the install started launchers %r: it must leave that to each user's logon" % prefix.launchers())


def check_machine_files(prefix, expected):
    """expected: {Windows path: bytes or None for no file}."""
    for path, content in expected.items():
        place = prefix.unix_path(path)
        if content is None and os.path.lexists(place):
            fail("%s is there" % path)
        if content is not None:
            if not os.path.isfile(place):
                fail("no %s" % path)
            with open(place, "rb") as f:
                if f.read() != content:
                    fail("%s is not the file given" % path)


def check_nothing_left(prefix, msi):
    left = [path for path in [FOLDER, MACHINE_FOLDER] if os.path.lexists(prefix.unix_path(path))]
    if left:
        fail("left behind: %r" % left)
    for key in [RUN_KEY]:
        if "zanfiroWebLauncher" in (prefix.registry("HKLM\\" + key) or {}):
            fail("the Run value is still there")
    for key in [SCHEME_KEY, UNINSTALL_KEY + "\\" + product_code(msi), RECORD_KEY]:
        if prefix.registry("HKLM\\" + key) is not None:
            fail("HKLM\\%s is still there" % key)
    if prefix.launchers():
        fail("launchers still run: %r" % prefix.launchers())


# What the launcher logs of a machine-wide list under Wine.
NOT_TRUSTED = "Allowed origins: %s not trusted (%s " % (ORIGINS, ORIGINS)


def serves_no_page(prefix):
    """The launcher answers, and with the machine-wide list there allows no
    page: under Wine it is never trusted (Wine shows every file as the
    user's), and the log says so."""
    answer = wait_for(ask_status, START_TIMEOUT, interval=0.1)
    if answer != REJECTION or ask_status(origin=b"https://two.example") != REJECTION:
        fail("with a machine-wide list under Wine the launcher answered %r" % answer)
    log = os.path.join(log_folder(prefix), "zanfiroWebLauncher.log")
    if not wait_for(lambda: os.path.isfile(log) and NOT_TRUSTED.encode() in open(log, "rb").read(), 10):
        fail("the launcher's log does not say %r; it ends: %s" % (NOT_TRUSTED, log_end(prefix)))


def start_by_hand(prefix):
    launcher = subprocess.Popen([prefix.wine, PROGRAM], env=prefix.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    serves_no_page(prefix)
    found = wait_for(lambda: len(prefix.launchers()) == 1 and prefix.launchers(), 5)
    if not found:
        fail("%d launchers run, not one: %r" % (len(prefix.launchers()), prefix.launchers()))
    return launcher, found[0]


def start_link(prefix, signer, recorder, tool):
    """A signed link handed to the registered scheme starts the fake zanfiro
    with the table's argument."""
    zanfiro = prefix.unix_path(ZANFIRO)
    os.makedirs(os.path.dirname(zanfiro), exist_ok=True)
    shutil.copyfile(recorder, zanfiro)
    clear_records(os.path.dirname(zanfiro))
    with open(os.path.join(SOURCE, "tests", "fixtures", "user-ids.json")) as f:
        table_ids = {case["id"]: case["argument"] for case in json.load(f)["ids"]}
    user_keys = os.path.join(prefix.drive_c, "users", prefix.user, "AppData", "Roaming", "zanfiro")
    os.makedirs(user_keys, exist_ok=True)
    shutil.copyfile(signer.public_path, os.path.join(user_keys, "start-keys.pem"))
    code = open_with_shell(prefix, tool, signer.link(user_id="Zoë"))
    if code != 0:
        fail("the signed link ended with %d; the log ends: %s" % (code, log_end(prefix)))
    if not wait_for(lambda: read_records(os.path.dirname(zanfiro)), START_TIMEOUT, interval=0.2):
        fail("the signed link started no zanfiro")
    started = read_records(os.path.dirname(zanfiro))
    if len(started) != 1 or started[0][1][1:] != [table_ids["Zoë"]]:
        fail("the link started zanfiro with %r, expected once with [%r]"
             % ([arguments[1:] for _, arguments in started], table_ids["Zoë"]))
    if ask_status() != REJECTION:
        fail("after the start link the launcher no longer serves as before")


def upgrade_and_uninstall(prefix, msiexec, base, lower, version, folder, signer, recorder, tool):
    times = {}
    keys_file = signer.public_path
    origins = os.path.join(folder, "origins-1.txt")
    with open(origins, "wb") as f:
        f.write(b"https://one.example\n")
    newer_origins = os.path.join(folder, "origins-2.txt")
    with open(newer_origins, "wb") as f:
        f.write(b"https://two.example\nhttps://three.example\n")
    with open(keys_file, "rb") as f:
        keys = f.read()

    log, times["install"] = msiexec.must("/i", windows(lower), "START_KEYS=" + windows(keys_file),
                                         "ALLOWED_ORIGINS=" + windows(origins))
    check_installed(prefix, lower, lower_version(version))
    if "wrote %s" % KEYS not in log or "wrote %s" % ORIGINS not in log:
        fail("the log does not say that WriteMachineFiles wrote both files:\n%s" % log_lines(log))
    check_machine_files(prefix, {KEYS: keys, ORIGINS: b"https://one.example\n"})

    old_launcher, old = start_by_hand(prefix)
    stops = stops_logged(prefix)
    log, times["upgrade"] = msiexec.must("/i", windows(base), "ALLOWED_ORIGINS=" + windows(newer_origins))
    if stops_logged(prefix) != stops + 1 or "stopping the launcher" not in log:
        fail("the upgrade did not stop the running launcher with -kill (%d stops before, %d after); the log ends:\n%s"
             % (stops, stops_logged(prefix), log_lines(log)))
    old_launcher.wait(timeout=30)
    if prefix.launchers():
        fail("after the upgrade launchers run: %r (the old one was %d)" % (prefix.launchers(), old))
    check_installed(prefix, base, version)
    with open(prefix.unix_path(PROGRAM), "rb") as f, open(PROGRAM_FILE, "rb") as g:
        if f.read() != g.read():
            fail("after the upgrade %s is not this version's program" % PROGRAM)
    check_machine_files(prefix, {KEYS: keys, ORIGINS: b"https://two.example\nhttps://three.example\n"})

    launcher, _ = start_by_hand(prefix)
    start_link(prefix, signer, recorder, tool)
    stops = stops_logged(prefix)
    log, times["uninstall"] = msiexec.must("/x", product_code(base))
    if stops_logged(prefix) != stops + 1:
        fail("the uninstall did not stop the running launcher with -kill; the log ends:\n%s" % log_lines(log))
    launcher.wait(timeout=30)
    check_nothing_left(prefix, base)
    if not wait_for(port_is_free, 5):
        fail("something still listens on 127.0.0.1:5560 after uninstalling")
    if not os.path.isfile(os.path.join(log_folder(prefix), "zanfiroWebLauncher.log")):
        fail("the user's log went with the uninstall; it must stay")
    return times


def refusals(prefix, msiexec, base, setup, folder, signer):
    """Each refused before anything is installed, its words in the log."""
    private = os.path.join(folder, "private.pem")
    run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", private])
    large = os.path.join(folder, "large.txt")
    with open(large, "wb") as f:
        f.write(b"https://a.example\n" * 4000)
    keys = windows(signer.public_path)
    cases = [
        ("a relative START_KEYS", ["START_KEYS=start-keys.pem"], "START_KEYS=start-keys.pem is not a full path"),
        ("a private key", ["START_KEYS=" + windows(private)], "holds a private key"),
        ("a missing file", ["START_KEYS=C:\\nowhere\\start-keys.pem"], "START_KEYS: C:\\nowhere\\start-keys.pem "
                                                                       "cannot be read"),
        ("a list too large", ["ALLOWED_ORIGINS=" + windows(large)], "the launcher reads at most 65536"),
        ("a link in place of %s" % MACHINE_FOLDER, ["START_KEYS=" + keys], "C:\\ProgramData\\zanfiro is not a plain "
                                                                          "folder"),
    ]
    elsewhere = os.path.join(folder, "elsewhere")
    os.makedirs(elsewhere)
    for name, properties_given, words in cases:
        linked = name.startswith("a link")
        if linked:
            os.symlink(elsewhere, prefix.unix_path(MACHINE_FOLDER))
        code, log, _ = msiexec("/i", windows(base), *properties_given)
        if linked:
            if os.listdir(elsewhere):
                fail("the install wrote through the link: %r" % os.listdir(elsewhere))
            os.remove(prefix.unix_path(MACHINE_FOLDER))
        if code != INSTALL_FAILURE or words not in log:
            fail("%s: msiexec ended with %d, not %d, or its log lacks %r:\n%s"
                 % (name, code, INSTALL_FAILURE, words, log_lines(log)))
        check_nothing_left(prefix, base)
    print("refused, with the reason in the log and nothing installed: %s" % ", ".join(case[0] for case in cases))

    # The NSIS installer's installs: refused; its uninstaller, then the MSI.
    for scope, options, words in [("per machine", ["/AllUsers"], "has installed %s for all users" % NAME),
                                  ("per user", [], "has installed %s for this user" % NAME)]:
        prefix.run(prefix.wine, setup, "/S", *options, timeout=300)
        prefix.run(prefix.wineserver, "-k", check=False)
        code, log, _ = msiexec("/i", windows(base))
        if code != INSTALL_FAILURE or words not in log:
            fail("beside the NSIS installer's install %s msiexec ended with %d, or its log lacks %r:\n%s"
                 % (scope, code, words, log_lines(log)))
        if prefix.registry("HKLM\\" + UNINSTALL_KEY + "\\" + product_code(base)) is not None:
            fail("the refused MSI registered itself beside the NSIS install %s" % scope)
        root = "HKLM" if options else "HKCU"
        entry = prefix.registry(root + "\\" + ENTRY) or {}
        match = re.match(r'^"([^"]+)"\s*(.*)$', entry.get("QuietUninstallString", ""))
        if not match:
            fail("the NSIS install %s has no quiet uninstall string: %r" % (scope, entry))
        prefix.run(prefix.wine, match.group(1), *match.group(2).split(), timeout=300)
        prefix.run(prefix.wineserver, "-w", timeout=300)
        log, _ = msiexec.must("/i", windows(base))
        check_installed(prefix, base, properties(base)["ProductVersion"])
        # Administrators' own, files or not: Wine keeps no access lists, so
        # only that it is made shows here.
        made = "%s made Administrators' own, no file written" % MACHINE_FOLDER
        if not os.path.isdir(prefix.unix_path(MACHINE_FOLDER)) or made not in log:
            fail("an install without files did not make %s, or its log lacks %r:\n%s"
                 % (MACHINE_FOLDER, made, log_lines(log)))
        msiexec.must("/x", product_code(base))
        check_nothing_left(prefix, base)
    print("beside the NSIS installer's install per machine and per user: refused with the reason in the log; after "
          "its uninstaller the MSI installs")


def built_keys(prefix, msiexec, with_keys, keys, folder):
    """The key file the package carries, unless START_KEYS names another at
    install time; the uninstall removes what it wrote and leaves a file it
    did not write."""
    other = Signer(os.path.join(folder, "other signer"))
    msiexec.must("/i", windows(with_keys), "START_KEYS=" + windows(other.public_path))
    with open(other.public_path, "rb") as f:
        check_machine_files(prefix, {KEYS: f.read(), ORIGINS: None})
    # New files for the installed version: the same command again.
    third = Signer(os.path.join(folder, "third signer"))
    msiexec.must("/i", windows(with_keys), "START_KEYS=" + windows(third.public_path))
    with open(third.public_path, "rb") as f:
        third_keys = f.read()
    check_machine_files(prefix, {KEYS: third_keys, ORIGINS: None})
    msiexec.must("/x", product_code(with_keys))
    check_nothing_left(prefix, with_keys)

    msiexec.must("/i", windows(with_keys))
    with open(keys, "rb") as f:
        check_machine_files(prefix, {KEYS: f.read(), ORIGINS: None})
    with open(prefix.unix_path(ORIGINS), "wb") as f:
        f.write(b"https://placed-by-hand.example\n")
    msiexec.must("/x", product_code(with_keys))
    check_machine_files(prefix, {KEYS: None, ORIGINS: b"https://placed-by-hand.example\n"})
    os.remove(prefix.unix_path(ORIGINS))
    os.rmdir(prefix.unix_path(MACHINE_FOLDER))
    check_nothing_left(prefix, with_keys)
    print("built with START_KEYS: the key file it carries placed, START_KEYS at install time wins over it, the same "
          "command again replaces it; the uninstall removes the file it wrote and leaves one "
          "placed by hand")


PROGRAM_FILE = None  # the program as built, from the command line


def in_namespace(msi, version, program, actions, script, setup, recorder, tool, prefix_script, wine):
    global PROGRAM_FILE
    PROGRAM_FILE = program
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if not port_is_free():
        fail("port 5560 is taken in the test's own network namespace")
    check_tables(msi, program, actions, version)
    with tempfile.TemporaryDirectory(prefix="zwl-msi-") as folder:
        builder = Builder(script, program, actions, folder)
        signer = Signer(os.path.join(folder, "signer"))
        lower, with_keys = check_builds(builder, version, signer.public_path)
        prefix = Prefix(folder, prefix_script, wine)
        try:
            prefix.create()
            msiexec = Msiexec(prefix)
            times = upgrade_and_uninstall(prefix, msiexec, msi, lower, version, folder, signer, recorder, tool)
            print("under Wine: install %.1f s, upgrade over a running launcher %.1f s, uninstall %.1f s"
                  % (times["install"], times["upgrade"], times["uninstall"]))
            refusals(prefix, msiexec, msi, setup, folder, signer)
            built_keys(prefix, msiexec, with_keys, signer.public_path, folder)
        finally:
            prefix.remove()


def main():
    if sys.argv[1:2] == ["--in-namespace"]:
        in_namespace(*sys.argv[2:12])
        return 0
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: a network namespace of its own needs root and unshare")
        return 77
    arguments = [os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[1:11]]
    start = time.monotonic()
    result = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--in-namespace"]
                            + arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1200)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        fail(result.stderr.strip() or "exit %d" % result.returncode)
    print("MSI test: %.0f s" % (time.monotonic() - start))
    return 0


if __name__ == "__main__":
    run_test(main)

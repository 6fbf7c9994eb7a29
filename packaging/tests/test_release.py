"""`make release` as an owner and a checking user meet it, with a throw-away
certificate authority, code-signing certificate and OpenPGP key made here:

  a: `make release`, signed (Authenticode, time-stamped by a throw-away
     time-stamp server, and OpenPGP), TZ=America/St_Johns, umask 022;
  b: `make release-attach` with a's detached signatures, copied into b's own
     signatures/ beside a file of the owner's (both must stay), in another
     folder, a day later (faketime), with an environment that would change
     a build made with it: TZ=Pacific/Kiritimati, umask 077, LANG=tr_TR.UTF-8,
     NODE_OPTIONS, npm_config_*, MAKEFLAGS, another node and npm first on
     PATH, another host name, JOBS=1; its clone's path and its folder hold
     spaces, quotes and a $;
  c: `make release` unsigned, in a third folder, TZ=Asia/Kathmandu, umask 027,
     with a change of README.md not committed;
  d: `make release-attach` with the uninstaller's signature in place of the
     program's: the root's osslsigncode finds that it does not fit, and d's
     folder is never made;
  e: `make release` unsigned with the owner's START_KEYS and ALLOWED_ORIGINS
     (files whose paths hold spaces, quotes and a $): the release folder
     holds both, SHA256SUMS lists them, BUILDINFO records their SHA-256, the
     MSI carries them, the program, its debug files and the npm tarball are
     c's; e's Debian package goes through packaging/tests/deb_in_root.py
     (installed in a copy of the root: the files, their rights, the launcher
     serving only the listed origin and starting zanfiro for a signed link,
     the upgrades, c's package over it, the purge);
  f: `make release` with an ALLOWED_ORIGINS whose line is no origin: refused
     naming the line, before anything is built, and f's folder is never made.

Each build has a clone of the checkout's commit of its own (b's path holds
spaces, quotes and a $); all are built in copies of the release root <root
tarball> (`make release-root`, the test release_root, makes it). a, c and e
are built side by side; then b, d, f, the checks of a and e and e's package
in a root, four at a time. The signing key is the
owner's own file, mode 0600, and no file of a holds its bytes. c's folder
held an owner's file of an earlier release; c does not carry it over. Then
`make verify-release` passes on a and on e, fails naming the file on a copy
of a with one byte of a file changed (and its sum in SHA256SUMS with it),
and on a copy of e with another allowed-origins.txt (and its sum) names
that file.

a and b must hold the same bytes (SHA256SUMS and every file it names): the
build is reproducible and the detached signatures attach to a fresh build to
give the signed files. For a file that differs the test names it, the offset
of the first differing byte (and the PE section it lies in) and both files'
bytes around it. Then: each signed file verifies against the authority and a
copy with one byte changed does not; SHA256SUMS.asc verifies and does not
for a changed sum; the program is stripped and finds its debug file through
its debug link; it records the commit's time and no folder of the build; c
says it is unsigned, names the change it left out, carries no signature, and
its other files are a's.

    test_release.py <checkout> <version> <work folder> <root tarball>

Leaves a's release and the authority's certificate in <work folder> for the
installer test (test_windows_installer.py --signed-by) that runs next, and
e's for the installer test with the owner's files (--carries)."""

import concurrent.futures
import gzip
import hashlib
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

from installed import fail, run_test
from start_link_signer import Signer
from test_windows_msi import cabinet_files, properties, summary

# One `make release` takes two to three minutes on two cores (a minute of it
# unpacking the root).
MAKE_TIMEOUT = 900
EXE = "zanfiroWebLauncher.exe"


def run(command, timeout=120, check=True, **options):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout,
                            **options)
    if check and result.returncode != 0:
        fail("%s ended with %d:\n%s%s" % (" ".join(command), result.returncode, result.stdout[-3000:],
                                          result.stderr[-3000:]))
    return result


class Keys:
    """A certificate authority; a code-signing certificate and a
    time-stamping certificate it issued (the signer's key in a .p12 file, its
    password in a file); an OpenPGP key without a passphrase."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.folder = folder
        self.ca = self.path("ca.pem")
        self.p12 = self.path("signer.p12")
        self.password = self.path("password")
        self.tsa_config = self.path("tsa.cnf")
        self.gnupghome = self.path("gnupg")
        with open(self.path("extensions.cnf"), "w") as f:
            f.write("[signer]\nbasicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature\n"
                    "extendedKeyUsage = codeSigning\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
                    "[tsa]\nbasicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature\n"
                    "extendedKeyUsage = critical, timeStamping\n")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3", "-subj", "/CN=release test CA",
             "-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-keyout", self.path("ca.key"), "-out", self.ca])
        for name, extensions in [("signer", "signer"), ("tsa", "tsa")]:
            run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=release test " + name,
                 "-keyout", self.path(name + ".key"), "-out", self.path(name + ".csr")])
            run(["openssl", "x509", "-req", "-in", self.path(name + ".csr"), "-CA", self.ca,
                 "-CAkey", self.path("ca.key"), "-CAcreateserial", "-days", "3",
                 "-extfile", self.path("extensions.cnf"), "-extensions", extensions, "-out", self.path(name + ".pem")])
        with open(self.password, "w") as f:
            f.write("throw-away\n")
        run(["openssl", "pkcs12", "-export", "-inkey", self.path("signer.key"), "-in", self.path("signer.pem"),
             "-certfile", self.ca, "-passout", "file:" + self.password, "-out", self.p12])
        # As every guide has the owner keep them: their own, no one else's
        # to read. The build gets its own copies in a tmpfs.
        os.chmod(self.p12, 0o600)
        os.chmod(self.password, 0o600)
        os.chmod(folder, 0o700)
        with open(self.tsa_config, "w") as f:
            f.write("[tsa]\ndefault_tsa = this\n[this]\nserial = %s\nsigner_cert = %s\nsigner_key = %s\n"
                    "certs = %s\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                    "ess_cert_id_alg = sha256\n"
                    % (self.path("tsa.serial"), self.path("tsa.pem"), self.path("tsa.key"), self.ca))
        with open(self.path("tsa.serial"), "w") as f:
            f.write("01\n")

        os.makedirs(self.gnupghome, mode=0o700)
        run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "release test <release-test@example.invalid>",
             "ed25519", "sign", "3d"], env=self.gpg_env())
        listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=self.gpg_env()).stdout
        self.openpgp_key = re.search(r"^fpr:+([0-9A-F]{40}):", listing, re.M).group(1)

    def path(self, name):
        return os.path.join(self.folder, name)

    def gpg_env(self):
        return dict(os.environ, GNUPGHOME=self.gnupghome)


class TimeStampAuthority:
    """An RFC 3161 time-stamp server on 127.0.0.1 (openssl ts -reply) in a
    thread; counts the stamps it gave."""

    def __init__(self, config):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                                        "-out", "/dev/stdout"], input=query, capture_output=True, timeout=60)
                authority.stamps += reply.returncode == 0
                self.send_response(200 if reply.returncode == 0 else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply.stdout)))
                self.end_headers()
                self.wfile.write(reply.stdout)

            def log_message(self, *arguments):
                pass

        self.stamps = 0
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


ROOT = None  # the release root's tarball


def make(checkout, target, folder, tz, umask, variables, faketime=None, env=None, poison=None, host_name=None):
    """Runs `make <target> RELEASE_DIR=<folder>` in the checkout (with the
    environment poison adds, under another host name); returns its exit
    code, its output and the seconds it took."""
    environment = {key: value for key, value in (env or os.environ).items()
                   if key not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    environment["TZ"] = tz
    environment.update(poison or {})
    command = ["make", "-C", checkout, target, "RELEASE_DIR=" + folder, "RELEASE_ROOT=" + ROOT] + variables
    if faketime:
        # Only the clock moves: files keep their real times, as on a later day.
        environment.update(FAKETIME_DONT_FAKE_MONOTONIC="1", NO_FAKE_STAT="1")
        command = ["faketime", "-f", faketime] + command
    if host_name:
        command = ["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', host_name] + command
    start = time.monotonic()
    result = run(command, timeout=MAKE_TIMEOUT, check=False, env=environment, umask=umask)
    return result.returncode, result.stdout + result.stderr, time.monotonic() - start


def release(checkout, target, folder, tz, umask, variables, **options):
    code, output, seconds = make(checkout, target, folder, tz, umask, variables, **options)
    if code != 0:
        fail("make %s into %s ended with %d:\n%s" % (target, folder, code, output[-4000:]))
    return output, seconds


def side_by_side(*calls, workers=None):
    """Calls each function at once (at most `workers` at a time), each in a
    thread of its own, and returns what each returned, in order; a failure
    of one is raised once all have ended. A release build spends much of its
    time unpacking a root and waiting on the disk: side by side, the builds
    end sooner than one after the other."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers or len(calls)) as pool:
        futures = [pool.submit(call) for call in calls]
        return [future.result() for future in futures]


def sums(folder):
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        return dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())


def pe_place(path, data, offset):
    """Where a file offset lies in a PE program: a header field that records
    something of the build, or the section that holds it."""
    header = int.from_bytes(data[0x3c:0x40], "little")
    optional = header + 24  # PE32+
    for start, length, name in [(header + 8, 4, "the PE time stamp"), (optional + 64, 4, "the PE checksum"),
                                (optional + 112 + 4 * 8, 8, "the PE certificate table entry")]:
        if start <= offset < start + length:
            return name
    if offset < int.from_bytes(data[optional + 60:optional + 64], "little"):
        return "the PE headers"
    result = run(["x86_64-w64-mingw32-objdump", "-h", path], check=False)
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 7 and fields[0].isdigit():
            size, start = int(fields[2], 16), int(fields[5], 16)
            if start and start <= offset < start + size:
                return "section %s" % fields[1]
    return "the data after the sections (an installer's payload, a signature)"


def excerpt(data, offset):
    """Hex and ASCII of the bytes around offset, 16 a line."""
    lines = []
    start = max(0, offset - offset % 16 - 32)
    for row in range(start, min(len(data), start + 80), 16):
        chunk = data[row:row + 16]
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in chunk)
        lines.append("    %08x  %-47s  %s%s" % (row, chunk.hex(" "), text, "   <-" if row <= offset < row + 16 else ""))
    return "\n".join(lines)


def difference(name, first, second):
    """How two files differ: where first, how much, what it looks like."""
    with open(first, "rb") as f:
        a = f.read()
    with open(second, "rb") as f:
        b = f.read()
    offset = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    differing = sum(1 for x, y in zip(a, b) if x != y)
    where = pe_place(first, a, offset) if a[:2] == b"MZ" and len(a) > 0x400 else None
    return ("%s differs: %d and %d bytes, first difference at offset %d (0x%x)%s, %d bytes differ in the common "
            "length\n  %s:\n%s\n  %s:\n%s" % (name, len(a), len(b), offset, offset, " in " + where if where else "",
                                              differing, first, excerpt(a, offset), second, excerpt(b, offset)))


def differences(first, second, names):
    """How the files of two folders differ, one text per differing file."""
    found = []
    for name in names:
        paths = [os.path.join(first, name), os.path.join(second, name)]
        missing = [path for path in paths if not os.path.isfile(path)]
        if missing:
            found.append("%s is missing" % " and ".join(missing))
        elif sha256(paths[0]) != sha256(paths[1]):
            found.append(difference(name, *paths))
    return found


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def compare_releases(first, second, names=None):
    """Fails with every difference between two release folders' files."""
    sums_first, sums_second = sums(first), sums(second)
    names = names or sorted(set(sums_first) | set(sums_second))
    problems = ["SHA256SUMS names %s only in %s" % (name, first if name in sums_first else second)
                for name in names if (name in sums_first) != (name in sums_second)]
    problems += differences(first, second, [name for name in names if name in sums_first and name in sums_second])
    if problems:
        fail("the releases in %s and %s differ:\n%s" % (first, second, "\n".join(problems)))


def verify_authenticode(ca, path, work):
    """osslsigncode verifies the file and its time stamp against the
    authority, and a copy with one byte changed (in the middle, which the
    signature covers) fails."""
    verify = ["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in"]
    result = run(verify + [path], check=False)
    if (result.returncode != 0 or "Signature verification: ok" not in result.stdout
            or "Timestamp Server Signature verification: ok" not in result.stdout):
        fail("osslsigncode verify fails on %s, or finds no time stamp:\n%s%s"
             % (path, result.stdout[-2000:], result.stderr[-2000:]))
    changed = os.path.join(work, "changed-" + os.path.basename(path))
    shutil.copyfile(path, changed)
    with open(changed, "r+b") as f:
        f.seek(os.path.getsize(changed) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x01]))
    result = run(verify + [changed], check=False)
    if result.returncode == 0:
        fail("osslsigncode verify passes on %s with byte %d changed" % (path, os.path.getsize(changed) // 2))
    os.remove(changed)


def verify_openpgp(gnupghome, folder, work):
    env = dict(os.environ, GNUPGHOME=gnupghome)
    asc, sums_file = os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS")
    result = run(["gpg", "--batch", "--verify", asc, sums_file], check=False, env=env)
    if result.returncode != 0 or "Good signature" not in result.stderr:
        fail("gpg --verify fails on %s:\n%s" % (asc, result.stderr))
    changed = os.path.join(work, "SHA256SUMS.changed")
    with open(sums_file) as f:
        text = f.read()
    with open(changed, "w") as f:
        f.write(("0" if text[0] != "0" else "1") + text[1:])
    if run(["gpg", "--batch", "--verify", asc, changed], check=False, env=env).returncode == 0:
        fail("gpg --verify passes on SHA256SUMS with a changed sum")


def check_program(folder, version, commit_time, build_folders):
    """Stripped, with a debug link that finds the debug file beside it; the
    commit's time in its PE header; no build folder in it or in its debug
    file."""
    exe, debug = os.path.join(folder, EXE), os.path.join(folder, EXE + ".debug")
    sections = run(["x86_64-w64-mingw32-objdump", "-h", exe]).stdout
    if ".debug_info" in sections or ".gnu_debuglink" not in sections:
        fail("%s is not stripped with a debug link:\n%s" % (exe, sections))
    headers = run(["x86_64-w64-mingw32-objdump", "-p", exe]).stdout
    stamp = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(commit_time))
    if not re.search(r"^Time/Date\s+%s$" % re.escape(stamp), headers, re.M):
        fail("the PE time stamp of %s is not the commit's (%s UTC):\n%s" % (exe, stamp, headers[:600]))
    # The program's entry (wmain, which the C runtime of a -municode program
    # calls; main or WinMain in other builds), found through the stripped
    # program: from the debug file.
    symbols = run(["x86_64-w64-mingw32-nm", debug]).stdout
    ours = r"^/usr/src/zanfiroWebLauncher-%s/src/\S+\.cpp:\d+$" % re.escape(version)
    lines = {}
    for address, name in re.findall(r"^([0-9a-f]+) T (wmain|main|WinMain)$", symbols, re.M):
        lines[name] = run(["x86_64-w64-mingw32-addr2line", "-e", exe, "0x" + address]).stdout.strip()
    if not any(re.search(ours, line) for line in lines.values()):
        fail("addr2line finds no source line below /usr/src/zanfiroWebLauncher-%s for the entry through the debug "
             "link of %s: %r" % (version, exe, lines))
    for path in [exe, debug, os.path.join(folder, "work", "uninstall.exe")]:
        with open(path, "rb") as f:
            data = f.read()
        for build_folder in build_folders:
            if build_folder.encode() in data:
                fail("%s names the build folder %s %d times" % (path, build_folder, data.count(build_folder.encode())))


def check_packages(folder, build_folders):
    """The Debian packages' files and the npm tarball name no build folder."""
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".deb"):
            data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], stdin=subprocess.DEVNULL,
                                  capture_output=True, check=True, timeout=60).stdout
        elif name.endswith(".tgz"):
            with gzip.open(path) as f:
                data = f.read()
        else:
            continue
        for build_folder in build_folders:
            if build_folder.encode() in data:
                fail("%s names the build folder %s" % (name, build_folder))


def check_msi(msi, commit_time, build_folders):
    """The MSI records the commit's time (its summary, every file of its
    cabinet: an MS-DOS time, of two seconds' resolution) and no build
    folder."""
    files = cabinet_files(msi)
    if not files or any(stamp != commit_time - commit_time % 2 for _, _, stamp in files):
        fail("the cabinet of %s records %r, not the commit's time %d (to the two seconds MS-DOS times hold)"
             % (msi, files, commit_time))
    stamps = {summary(msi).get(key) for key in ("Created", "Last saved")}
    if stamps != {time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(commit_time))}:
        fail("the summary of %s records %r, not the commit's time" % (msi, stamps))
    with open(msi, "rb") as f:
        data = f.read()
    for build_folder in build_folders:
        if build_folder.encode() in data or build_folder.encode("utf-16-le") in data:
            fail("%s names the build folder %s" % (msi, build_folder))


def poisoned_environment(work):
    """What would change a build that read it: node's and npm's settings,
    make's flags, another node and npm first on PATH, a Turkish locale."""
    fake = os.path.join(work, "another node")
    os.makedirs(fake)
    for name in ("node", "npm", "nodejs"):
        with open(os.path.join(fake, name), "w") as f:
            f.write("#!/bin/sh\necho 'the node of the poisoned environment' >&2\nexit 1\n")
        os.chmod(os.path.join(fake, name), 0o755)
    poison = {
        "NODE_OPTIONS": "--require /nonexistent/poison.js --max-old-space-size=16",
        "npm_config_cache": "/nonexistent/npm-cache",
        "npm_config_registry": "http://127.0.0.1:9/",
        "npm_config_ignore_scripts": "false",
        "MAKEFLAGS": "-k CFLAGS=-O0 CXXFLAGS=-O0",
        "PATH": fake + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "tr_TR.UTF-8",
        "LC_ALL": "",
        "CFLAGS": "-O0 -g0",
        "SOURCE_DATE_EPOCH": "1",
        "JOBS": "1",
    }
    return poison


def verify(checkout, folder):
    """Runs `make verify-release` on the folder; returns its exit code, its
    output and the seconds it took."""
    start = time.monotonic()
    result = run(["make", "-C", checkout, "verify-release", "RELEASE=" + folder, "RELEASE_ROOT=" + ROOT],
                 timeout=MAKE_TIMEOUT * 2, check=False,
                 env={k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")})
    return result.returncode, result.stdout + result.stderr, time.monotonic() - start


def altered_copy(release, copy, name, change):
    """A copy of the release folder (without its work/) in which change(path)
    has altered the file name, and SHA256SUMS holds that file's new sum, as a
    forger would leave it."""
    shutil.copytree(release, copy, ignore=shutil.ignore_patterns("work"))
    change(os.path.join(copy, name))
    with open(os.path.join(copy, "SHA256SUMS")) as f:
        text = f.read()
    with open(os.path.join(copy, "SHA256SUMS"), "w") as f:
        f.write(text.replace(sums(release)[name], sha256(os.path.join(copy, name))))


def check_buildinfo(folder):
    """The architecture and every package of the root, as the root's own
    list has them; nothing of the machine that made the root."""
    with open(os.path.join(folder, "BUILDINFO")) as f:
        info = f.read()
    with open(ROOT + ".packages") as f:
        packages = f.read()
    if "\narchitecture amd64\n" not in info:
        fail("BUILDINFO records no architecture:\n%s" % info[:2000])
    recorded = "".join(line + "\n" for line in info.splitlines() if line.startswith("package "))
    if recorded != packages:
        fail("BUILDINFO's packages are not the root's (%s.packages)" % ROOT)
    for word in [socket.gethostname(), "http:", "https:", "deb.debian.org", time.strftime("%Y-%m-%d")]:
        if word and word in info:
            fail("BUILDINFO holds %r, which names this machine or the day the root was made" % word)


def check_no_key_bytes(folder, p12):
    """No file below the release folder (its work/ included) holds the
    signing key's file."""
    with open(p12, "rb") as f:
        key = f.read()
    for path, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(path, name), "rb") as f:
                if key in f.read():
                    fail("%s holds the bytes of the signing key %s" % (os.path.join(path, name), p12))


OWNER_FILES = {"start-keys.pem": "START_KEYS", "allowed-origins.txt": "ALLOWED_ORIGINS"}


def owner_files(work):
    """The owner's key file and list of allowed origins, in a folder whose
    name holds spaces, quotes and a $; the signer of the key."""
    folder = os.path.join(work, "the owner's \"files\" $HOME")
    signer = Signer(os.path.join(work, "owner signer"))
    os.makedirs(folder)
    files = {"start-keys.pem": os.path.join(folder, "keys of the owner.pem"),
             "allowed-origins.txt": os.path.join(folder, "the owner's sites.txt")}
    shutil.copyfile(signer.public_path, files["start-keys.pem"])
    with open(files["allowed-origins.txt"], "wb") as f:
        f.write(b"# the owner's sites\r\nhttps://shop.example\r\nhttp://localhost:8000/   # development\r\n")
    return files, signer


def check_configured(e, c, files, output_e, output_c):
    """e carries the owner's files and says so; c carries neither and says
    what that means."""
    for name, variable in OWNER_FILES.items():
        with open(files[name], "rb") as f, open(os.path.join(e, name), "rb") as g:
            if f.read() != g.read():
                fail("e's %s is not the %s given" % (name, variable))
        if os.path.lexists(os.path.join(c, name)):
            fail("c, built without %s, holds %s (an earlier release's, carried over?)" % (variable, name))
    if set(OWNER_FILES) - set(sums(e)):
        fail("e's SHA256SUMS does not list %s" % sorted(set(OWNER_FILES) - set(sums(e))))
    with open(os.path.join(e, "BUILDINFO")) as f:
        recorded = [line for line in f.read().splitlines() if line.startswith("configured ")]
    expected = ["configured %s %s" % (name, sha256(files[name])) for name in OWNER_FILES]
    if recorded != expected:
        fail("e's BUILDINFO records %r, not %r" % (recorded, expected))
    with open(os.path.join(c, "BUILDINFO")) as f:
        if "\nconfigured " in f.read():
            fail("c's BUILDINFO says it was built with the owner's files")
    for words in ["Start links: the owner's keys from %s" % files["start-keys.pem"],
                  "Allowed origins: the owner's list from %s" % files["allowed-origins.txt"]]:
        if words not in output_e:
            fail("make release with the owner's files does not say %r:\n%s" % (words, output_e[-2000:]))
    for words in ["Start links: no START_KEYS given: the packages carry no key, and every start link is refused",
                  "Allowed origins: no ALLOWED_ORIGINS given: no machine-wide list"]:
        if words not in output_c:
            fail("make release without the owner's files does not say %r:\n%s" % (words, output_c[-2000:]))
    msi = [name for name in sums(e) if name.endswith(".msi")][0]
    carried = properties(os.path.join(e, msi))
    for name, built in [("start-keys.pem", "ZWL_BUILT_START_KEYS"), ("allowed-origins.txt", "ZWL_BUILT_ALLOWED_ORIGINS")]:
        with open(files[name], "rb") as f:
            if carried.get(built, "").lower() != f.read().hex():
                fail("e's MSI does not carry %s as %s" % (name, built))
    # The owner's files change the packages, nothing else.
    compare_releases(e, c, [name for name in sums(c) if name.endswith((".debug", ".tgz")) or "dbgsym" in name
                            or name == EXE])


def main():
    global ROOT
    checkout, version, work, ROOT = sys.argv[1:5]
    checkout, work, ROOT = os.path.abspath(checkout), os.path.abspath(work), os.path.abspath(ROOT)
    if os.geteuid() != 0:
        print("SKIP: a release is built in a root of its own, which needs root")
        return 77
    for tool in ["git", "make", "openssl", "osslsigncode", "gpg", "faketime", "x86_64-w64-mingw32-objdump", "unshare"]:
        if not shutil.which(tool):
            fail("%s is missing (tools/install-deps.sh installs it)" % tool)
    if run(["git", "-C", checkout, "rev-parse", "--verify", "-q", "HEAD"], check=False).returncode != 0:
        print("SKIP: %s is no git checkout; a release is built from a commit" % checkout)
        return 77
    commit_time = int(run(["git", "-C", checkout, "log", "-1", "--format=%ct", "HEAD"]).stdout)
    started = time.monotonic()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    keys = Keys(os.path.join(work, "keys"))
    a, b, c, e = (os.path.join(work, name) for name in ("a", "b in another \"folder\", it's $HOME", "c-unsigned",
                                                        "e"))
    # A clone of the commit for each build that runs beside another (a
    # build asks git about its checkout), and one that the checks share:
    # the releases are built as anyone else would, and the checkout under
    # test stays as it is.
    commit = run(["git", "-C", checkout, "rev-parse", "HEAD"]).stdout.strip()
    clone_a, clone_b, clone_c, clone_d, clone_e, clone_check = (
        os.path.join(work, name) for name in ("clone", "another clone, it's \"$HOME\"", "clone c", "clone d",
                                              "clone e", "clone for the checks"))
    for clone in (clone_a, clone_b, clone_c, clone_d, clone_e, clone_check):
        run(["git", "clone", "-q", "--shared", "--no-checkout", checkout, clone])
        run(["git", "-C", clone, "checkout", "-q", "--detach", commit])
    # The time-stamp server is this test's: no proxy between.
    env = {key: value for key, value in keys.gpg_env().items() if "proxy" not in key.lower()}
    env["no_proxy"] = "127.0.0.1"
    authority = TimeStampAuthority(keys.tsa_config)
    try:
        signing = ["CODESIGN_PKCS12=" + keys.p12, "CODESIGN_PASSWORD_FILE=" + keys.password,
                   "CODESIGN_TIMESTAMP_URL=" + authority.url, "OPENPGP_KEY=" + keys.openpgp_key]
        # A change not committed stays out of the release (the README goes
        # into the Debian package), and the release says so. c's folder
        # holds an earlier release's owner's files: they are not c's.
        with open(os.path.join(clone_c, "README.md"), "a") as f:
            f.write("\nnot committed\n")
        os.makedirs(c)
        for name in OWNER_FILES:
            with open(os.path.join(c, name), "w") as f:
                f.write("an earlier release's\n")
        files, owner = owner_files(work)
        (output, seconds_a), (output_c, seconds_c), (output_e, seconds_e) = side_by_side(
            lambda: release(clone_a, "release", a, "America/St_Johns", 0o022, signing, env=env),
            lambda: release(clone_c, "release", c, "Asia/Kathmandu", 0o027, []),
            lambda: release(clone_e, "release", e, "UTC", 0o022,
                            ["%s=%s" % (variable, files[name]) for name, variable in OWNER_FILES.items()]))
        print("side by side: a: make release, signed and time-stamped: %.0f s; c: make release, unsigned, with "
              "README.md changed: %.0f s; e: make release with the owner's START_KEYS and ALLOWED_ORIGINS: %.0f s"
              % (seconds_a, seconds_c, seconds_e))
        if "NOT SIGNED" in output or not os.path.isfile(os.path.join(a, "SHA256SUMS.asc")):
            fail("the signed release says it is unsigned, or has no SHA256SUMS.asc:\n%s" % output[-2000:])
        if authority.stamps != 5:
            fail("the time-stamp server gave %d time stamps, not 5 (program, uninstaller, installer, MSI actions, "
                 "MSI)" % authority.stamps)
        if not re.search(r"NOT in the release.*\n +M README\.md\n", output_c):
            fail("make release does not name the uncommitted change of README.md:\n%s" % output_c[-2000:])

        # The signatures come back from the signing machine into b's own
        # signatures/, beside a file of the owner's: both stay.
        shutil.copytree(os.path.join(a, "signatures"), os.path.join(b, "signatures"))
        with open(os.path.join(b, "NOTES"), "w") as f:
            f.write("the owner's notes\n")
        signatures_before = {name: sha256(os.path.join(b, "signatures", name))
                             for name in os.listdir(os.path.join(b, "signatures"))}
        wrong = os.path.join(work, "wrong signatures")
        shutil.copytree(os.path.join(a, "signatures"), wrong)
        shutil.copyfile(os.path.join(a, "signatures", "uninstall.exe.p7s"), os.path.join(wrong, EXE + ".p7s"))
        d = os.path.join(work, "d")
        # A copy of a with one byte of its Debian package changed, and that
        # file's sum changed with it; a copy of e with another list in its
        # place (and its sum).
        deb = "zanfiro-web-launcher_%s_amd64.deb" % version
        middle = os.path.getsize(os.path.join(a, deb)) // 2

        def flip_middle_byte(path):
            with open(path, "r+b") as f:
                f.seek(middle)
                byte = f.read(1)
                f.seek(middle)
                f.write(bytes([byte[0] ^ 0x01]))

        def add_origin(path):
            with open(path, "ab") as f:
                f.write(b"https://another.example\n")

        changed = os.path.join(work, "a with one byte changed")
        altered_copy(a, changed, deb, flip_middle_byte)
        other = os.path.join(work, "e with another list")
        altered_copy(e, other, "allowed-origins.txt", add_origin)
        bad = os.path.join(work, "bad origins.txt")
        with open(bad, "w") as f:
            f.write("https://shop.example\nshop.example\n")
        f_folder = os.path.join(work, "f")
        (attached_b, attached_d, refused_f, checked_a, checked_changed, checked_e, checked_other,
         in_root) = side_by_side(
            lambda: make(clone_b, "release-attach", b, "Pacific/Kiritimati", 0o077,
                         ["SIGNATURES=" + os.path.join(b, "signatures")], faketime="+1d", env=env,
                         poison=poisoned_environment(work), host_name="poisoned-host"),
            lambda: make(clone_d, "release-attach", d, "UTC", 0o022, ["SIGNATURES=" + wrong], env=env),
            lambda: make(clone_e, "release", f_folder, "UTC", 0o022, ["ALLOWED_ORIGINS=" + bad]),
            lambda: verify(clone_check, a),
            lambda: verify(clone_check, changed),
            lambda: verify(clone_check, e),
            lambda: verify(clone_check, other),
            lambda: run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "deb_in_root.py"),
                         ROOT, os.path.join(e, deb), os.path.join(c, deb), os.path.dirname(owner.private_path),
                         os.path.join(work, "deb in a root")], timeout=900, check=False),
            workers=4)

        code, output, seconds = attached_b
        if code != 0:
            # A signature that does not fit stops the attaching build: the
            # files as they were before signing tell why.
            # A build that failed left its work in the staging folder.
            staging = os.path.join(work, "." + os.path.basename(b) + ".staging")
            unsigned = [os.path.join(a, "work", "unsigned"), os.path.join(staging, "work", "unsigned")]
            before = ("\n".join(differences(*unsigned, sorted(os.listdir(unsigned[1]))))
                      if os.path.isdir(unsigned[1]) else "(no files: the build ended before)")
            fail("make release-attach into %s ended with %d:\n%s\nbefore signing:\n%s"
                 % (b, code, output[-3000:], before))
        print("b: make release-attach, a day later, poisoned environment: %.0f s" % seconds)
        signatures_after = {name: sha256(os.path.join(b, "signatures", name))
                            for name in os.listdir(os.path.join(b, "signatures"))}
        if signatures_after != signatures_before or not os.path.isfile(os.path.join(b, "NOTES")):
            fail("b's signatures/ or its NOTES did not stay as they were: %r, then %r"
                 % (signatures_before, signatures_after))
        code, output, seconds = attached_d
        words = "zanfiroWebLauncher.exe.p7s does not fit /build/work/zanfiroWebLauncher.exe: this build is not the " \
                "one that was signed"
        if code == 0 or words not in output or os.path.exists(d):
            fail("make release-attach with the uninstaller's signature for the program ended with %d, %s:\n%s"
                 % (code, "made %s" % d if os.path.exists(d) else "made no folder", output[-3000:]))
        print("d: make release-attach with a signature for other bytes: refused, no release folder: %.0f s"
              % seconds)
        code, output, seconds = refused_f
        words = "ALLOWED_ORIGINS: /build/owner/ALLOWED_ORIGINS line 2 is not an origin"
        if code == 0 or words not in output or "nothing was built" not in output or os.path.exists(f_folder):
            fail("make release with an origins line that is no origin ended with %d, %s:\n%s"
                 % (code, "made %s" % f_folder if os.path.exists(f_folder) else "made no folder", output[-3000:]))
        print("f: make release with an origins line that is no origin: refused naming the line, no release "
              "folder: %.0f s" % seconds)
    finally:
        authority.close()
        subprocess.run(["gpgconf", "--kill", "all"], env=keys.gpg_env(), capture_output=True, timeout=30)

    for folder in (a, b, c, e):
        result = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=folder, check=False)
        if result.returncode != 0:
            fail("SHA256SUMS in %s does not match its files:\n%s" % (folder, result.stdout + result.stderr))
    compare_releases(a, b)
    print("a and b: the same bytes (%d files)" % len(sums(a)))
    with open(os.path.join(a, "SHA256SUMS")) as f:
        print(f.read(), end="")

    msi = "zanfiroWebLauncher-%s.msi" % version
    signed = [os.path.join(a, EXE), os.path.join(a, "work", "uninstall.exe"),
              os.path.join(a, "zanfiroWebLauncher-%s-setup.exe" % version),
              os.path.join(a, "work", "zanfiroWebLauncher-msi-actions.dll"), os.path.join(a, msi)]
    for path in signed:
        verify_authenticode(keys.ca, path, work)
    print("osslsigncode verify: %s pass, time-stamped; each fails with one byte changed"
          % ", ".join(map(os.path.basename, signed)))
    check_no_key_bytes(a, keys.p12)
    print("signed with a key file of mode 0600: no file of a holds its bytes")
    verify_openpgp(keys.gnupghome, a, work)
    print("gpg --verify: SHA256SUMS.asc passes, fails on a changed sum")
    subprocess.run(["gpgconf", "--kill", "all"], env=keys.gpg_env(), capture_output=True, timeout=30)

    check_program(a, version, commit_time, [a, b, c, work])
    check_packages(a, [a, b, c, work])
    check_msi(os.path.join(a, msi), commit_time, [a, b, c, work])
    print("the program is stripped, its debug link finds its debug file, it records the commit's time, "
          "and no file names the build folder; the MSI's summary and cabinet record the commit's time")

    if "NOT SIGNED" not in output_c or os.path.exists(os.path.join(c, "SHA256SUMS.asc")):
        fail("the unsigned release does not say it is unsigned:\n%s" % output_c[-2000:])
    for path in [os.path.join(c, EXE), os.path.join(c, "zanfiroWebLauncher-%s-setup.exe" % version),
                 os.path.join(c, msi)]:
        if run(["osslsigncode", "verify", "-in", path], check=False).returncode == 0:
            fail("%s of the unsigned release carries a signature" % path)
    compare_releases(a, c, [name for name in sums(a) if not name.endswith(("setup.exe", ".msi")) and name != EXE
                            and name != "BUILDINFO"])
    print("c: unsigned and says so, names the uncommitted change; its other files are a's")
    check_buildinfo(a)
    print("BUILDINFO: the architecture and the root's %d packages, nothing of this machine"
          % sum(1 for line in open(os.path.join(a, "BUILDINFO")) if line.startswith("package ")))
    check_configured(e, c, files, output_e, output_c)
    print("e: the owner's files beside the packages, in SHA256SUMS, their SHA-256 in BUILDINFO, in the MSI; its "
          "program, debug files and npm tarball are c's; c carries neither and says what that means")
    sys.stdout.write(in_root.stdout)
    if in_root.returncode != 0:
        fail("e's Debian package in a root of its own:\n%s%s" % (in_root.stdout[-3000:], in_root.stderr[-3000:]))

    # The stranger's check: a passes; the copy with one byte changed does not.
    code, output, seconds = checked_a
    if code != 0 or "is the rebuild's, byte for byte" not in output:
        fail("make verify-release RELEASE=%s ended with %d:\n%s" % (a, code, output[-4000:]))
    print("make verify-release on a: passes (%.0f s)" % seconds)
    code, output, seconds = checked_changed
    if code == 0 or "%s differs from the rebuild's" % deb not in output:
        fail("make verify-release on a copy of a with byte %d of %s changed ended with %d and did not name it:\n%s"
             % (middle, deb, code, output[-4000:]))
    print("make verify-release with byte %d of %s changed: fails and names it (%.0f s)"
          % (middle, deb, seconds))

    # A configured release: rebuilt with its own files; with another list
    # in its place (and its sum), that file is named.
    code, output, seconds = checked_e
    if (code != 0 or "is the rebuild's, byte for byte" not in output
            or "rebuilding with the release's allowed-origins.txt" not in output):
        fail("make verify-release RELEASE=%s ended with %d:\n%s" % (e, code, output[-4000:]))
    print("make verify-release on e: rebuilt with its start-keys.pem and allowed-origins.txt, passes (%.0f s)"
          % seconds)
    code, output, _ = checked_other
    if code == 0 or "allowed-origins.txt is not the file this release was built with" not in output:
        fail("make verify-release with another allowed-origins.txt ended with %d and did not name it:\n%s"
             % (code, output[-4000:]))
    print("make verify-release with another allowed-origins.txt: fails and names it")
    print("release test: %.0f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    run_test(main)

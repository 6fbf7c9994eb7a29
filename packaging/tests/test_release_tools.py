"""The release tools where they refuse, fail or are interrupted, without a
release build: each case stops before the build, or meets an `unshare` of
this test's own (first on PATH, where the build would enter its root) that
fails or waits to be interrupted. An `mmdebstrap` of this test's own makes
an empty release root.

Every case runs `make release`, `make release-attach` or `make clean` in a clone of the
checkout whose path, like the release folder's and the signatures folder's,
holds spaces, quotes and a $. The release folder holds a previous release
(files, signatures/*.p7s, a file of the owner's); after each case it and the
signatures folder must hold the same bytes as before, and the case's words
must be on standard error.

    test_release_tools.py <checkout> <work folder>
"""

import fcntl
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

from installed import fail, run_test

WEIRD = "it's a \"$HOME\" folder"
SIGNED = ["zanfiroWebLauncher.exe", "uninstall.exe", "zanfiroWebLauncher-0.0.0-setup.exe",
          "zanfiroWebLauncher-msi-actions.dll", "zanfiroWebLauncher-0.0.0.msi"]
TIMEOUT = 120

# The unshare that enters the root for the build: it notes that it ran,
# then fails or waits.
FAKE_UNSHARE = """#!/bin/sh
: >"$FAKE_BUILD_STARTED"
case "$FAKE_BUILD" in
fail) echo "unshare: this test's build fails" >&2; exit 1 ;;
wait) exec sleep 300 ;;
esac
exit 1
"""
# An empty root, in the tarball that release-root.sh names (*.new.tar), and
# its list of packages.
FAKE_MMDEBSTRAP = """#!/bin/sh
for argument; do
    case "$argument" in
    *.new.tar)
        empty=$(mktemp -d)
        tar -C "$empty" -cf "$argument" .
        rmdir "$empty"
        : >"$argument.packages"
        ;;
    esac
done
"""


def run(command, check=True, **options):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT,
                            **options)
    if check and result.returncode != 0:
        fail("%s ended with %d:\n%s%s" % (" ".join(command), result.returncode, result.stdout, result.stderr))
    return result


def snapshot(folder):
    """Every file below folder: its bytes, or where its link points."""
    found = {}
    for path, folders, files in os.walk(folder):
        for name in files + [f for f in folders if os.path.islink(os.path.join(path, f))]:
            full = os.path.join(path, name)
            key = os.path.relpath(full, folder)
            if os.path.islink(full):
                found[key] = "-> " + os.readlink(full)
            else:
                with open(full, "rb") as f:
                    found[key] = f.read()
        for name in folders:
            found.setdefault(os.path.relpath(os.path.join(path, name), folder) + "/", b"")
    return found


def describe_change(before, after):
    lines = []
    for key in sorted(set(before) | set(after)):
        if key not in after:
            lines.append("  gone: " + key)
        elif key not in before:
            lines.append("  new: " + key)
        elif before[key] != after[key]:
            lines.append("  changed: " + key)
    return "\n".join(lines)


class Setting:
    """The clone, the fake tools, the previous release and its signatures."""

    def __init__(self, checkout, work):
        self.work = work
        self.clone = os.path.join(work, "check out " + WEIRD)
        self.release = os.path.join(work, "release " + WEIRD)
        self.signatures = os.path.join(self.release, "signatures")
        self.elsewhere = os.path.join(work, "signatures " + WEIRD)
        self.fake = os.path.join(work, "fake tools")
        self.started = os.path.join(work, "build started")
        self.root = os.path.join(work, "root " + WEIRD + ".tar")
        run(["git", "clone", "-q", "--shared", "--no-checkout", checkout, self.clone])
        run(["git", "-C", self.clone, "checkout", "-q", "--detach", "HEAD"])
        # The clone holds the checkout's working tree as one commit: the tools
        # under test are the ones in the checkout, committed or not.
        listing = run(["git", "-C", checkout, "ls-files", "-z", "--cached"]).stdout.split("\0")
        for name in filter(None, listing):
            source = os.path.join(checkout, name)
            target = os.path.join(self.clone, name)
            if os.path.lexists(source) and not os.path.isdir(source):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if os.path.lexists(target):
                    os.remove(target)
                shutil.copy2(source, target, follow_symlinks=False)
        run(["git", "-C", self.clone, "add", "-A"])
        run(["git", "-C", self.clone, "-c", "user.name=release test", "-c", "user.email=test@example.invalid",
             "commit", "-q", "--allow-empty", "-m", "the checkout's working tree"])
        os.makedirs(self.fake)
        for name, text in [("unshare", FAKE_UNSHARE), ("mmdebstrap", FAKE_MMDEBSTRAP)]:
            with open(os.path.join(self.fake, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(self.fake, name), 0o755)
        self.key = os.path.join(work, "key " + WEIRD + ".p12")
        self.password = os.path.join(work, "password " + WEIRD)
        for path in (self.key, self.password):
            with open(path, "w") as f:
                f.write("not used: the case stops first\n")
        self.version = run(["sed", "-n", r"s/^project(zanfiroWebLauncher VERSION \([0-9.]*\).*/\1/p",
                            os.path.join(self.clone, "CMakeLists.txt")]).stdout.strip()
        self.signed = [name.replace("0.0.0", self.version) for name in SIGNED]

    def previous_release(self):
        """A release folder as an owner has it after signing elsewhere."""
        for folder in (self.release, self.elsewhere):
            shutil.rmtree(folder, ignore_errors=True)
        parent = os.path.dirname(self.release)
        for name in os.listdir(parent):
            if name.startswith("." + os.path.basename(self.release) + "."):
                path = os.path.join(parent, name)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        os.makedirs(self.signatures)
        os.makedirs(os.path.join(self.release, "work"))
        for name in self.signed:
            with open(os.path.join(self.signatures, name + ".p7s"), "wb") as f:
                f.write(b"\x30\x82 the signature of " + name.encode() + b" made on the signing machine")
            with open(os.path.join(self.release, name), "wb") as f:
                f.write(b"MZ the signed " + name.encode())
        for name, text in [("SHA256SUMS", "sums\n"), ("the owner's notes", "kept\n"),
                           ("work/build.log", "the previous build\n")]:
            with open(os.path.join(self.release, name), "w") as f:
                f.write(text)
        shutil.copytree(self.signatures, self.elsewhere)

    def environment(self, build="fail"):
        env = {key: value for key, value in os.environ.items()
               if key not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL") and not key.startswith("CODESIGN_")
               and key != "OPENPGP_KEY"}
        env.update(PATH=self.fake + os.pathsep + env.get("PATH", "/usr/bin:/bin"), FAKE_BUILD=build,
                   FAKE_BUILD_STARTED=self.started)
        return env

    def make(self, target, *variables, build="fail", prefix=()):
        if os.path.exists(self.started):
            os.remove(self.started)
        command = list(prefix) + ["make", "-C", self.clone, target, "RELEASE_DIR=" + self.release,
                                  "RELEASE_ROOT=" + self.root] + list(variables)
        return run(command, check=False, env=self.environment(build))


def expect(case, result, code, words):
    output = result.stdout + result.stderr
    if result.returncode != code if code is not None else result.returncode == 0:
        fail("%s: ended with %d, not %s:\n%s" % (case, result.returncode, code or "a failure", output[-3000:]))
    if words not in output:
        fail("%s: does not say %r:\n%s" % (case, words, output[-3000:]))


def refusals(setting):
    """(case, make arguments, set-up, exit code, words, whether the build
    may begin): every refusal comes before the build."""
    s = setting
    attach = ["release-attach", "SIGNATURES=" + s.elsewhere]
    signing = ["release", "CODESIGN_PKCS12=" + s.key, "CODESIGN_PASSWORD_FILE=" + s.password]

    def drop(name):
        def action():
            os.remove(os.path.join(s.elsewhere, name + ".p7s"))
        return action

    def other_bytes():
        with open(os.path.join(s.elsewhere, s.signed[0] + ".p7s"), "ab") as f:
            f.write(b" and something else")

    def no_folder():
        shutil.rmtree(s.elsewhere)

    def dirty():
        with open(os.path.join(s.clone, "README.md"), "a") as f:
            f.write("\nnot committed\n")

    def clean():
        run(["git", "-C", s.clone, "checkout", "-q", "--", "README.md"])

    def no_signatures():
        shutil.rmtree(s.signatures)

    return [
        ("make release-attach without SIGNATURES", ["release-attach"], None, 2,
         "make release-attach SIGNATURES=<folder of the detached signatures>"),
        ("a signature missing", attach, drop(s.signed[1]), 2,
         "no signature %s/%s.p7s" % (s.elsewhere, s.signed[1])),
        ("no folder of signatures", attach, no_folder, 2, "no folder of signatures " + s.elsewhere),
        ("a signature that would replace another", attach, other_bytes, 2,
         "%s/%s.p7s is not the %s.p7s in %s" % (s.signatures, s.signed[0], s.signed[0], s.elsewhere)),
        ("an unsigned release into a signed one", ["release"], None, 2,
         ".p7s is a signature that an unsigned release would drop; move %s away first" % s.signatures),
        ("signing anew into a signed release", signing, None, 2,
         ".p7s would be replaced by a new signature; move %s away first" % s.signatures),
        ("no key", ["release", "CODESIGN_PKCS12=" + s.key + ".missing", "CODESIGN_PASSWORD_FILE=" + s.password],
         None, 2, "cannot read %s.missing" % s.key),
        ("no password file", ["release", "CODESIGN_PKCS12=" + s.key], None, 2,
         "CODESIGN_PASSWORD_FILE: the file that holds the password of " + s.key),
        ("signing with changes not committed", signing, dirty, 2,
         "a signed release is built from a commit alone"),
        ("make clean with a signed release", ["clean"], None, 0,
         "make clean: kept %s: it holds detached signatures (signatures/*.p7s)" % s.release),
        ("signing a release folder without signatures, changes committed", signing + ["JOBS=1"],
         lambda: (clean(), no_signatures()), 2, "unshare: this test's build fails"),
        ("a START_KEYS that names no file", ["release", "START_KEYS=" + s.work + "/no such keys.pem"], None, 2,
         "START_KEYS: cannot read %s/no such keys.pem" % s.work),
        ("an ALLOWED_ORIGINS that names a folder", ["release", "ALLOWED_ORIGINS=" + s.work], None, 2,
         "ALLOWED_ORIGINS: cannot read " + s.work),
    ]


def verify_refusals(setting):
    """make verify-release on a release built with the owner's files, before
    any root is made: a file that is not the one BUILDINFO records, and one
    that is missing, are named."""
    s = setting
    commit = run(["git", "-C", s.clone, "rev-parse", "HEAD"]).stdout.strip()
    folder = os.path.join(s.work, "configured release " + WEIRD)
    cases = [
        ("another allowed-origins.txt", "allowed-origins.txt", b"https://shop.example\n",
         b"https://shop.example\nhttps://another.example\n",
         "allowed-origins.txt is not the file this release was built with"),
        ("no start-keys.pem", "start-keys.pem", b"-----BEGIN PUBLIC KEY-----\n", None,
         "holds no start-keys.pem, which BUILDINFO says the release was built with"),
    ]
    for case, name, built_with, held, words in cases:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "BUILDINFO"), "w") as f:
            f.write("commit %s\nconfigured %s %s\n" % (commit, name, hashlib.sha256(built_with).hexdigest()))
        listed = ["BUILDINFO"]
        if held is not None:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(held)
            listed.append(name)
        run(["sh", "-c", 'cd "$1" && shift && sha256sum "$@" >SHA256SUMS', "sh", folder] + listed)
        if os.path.exists(s.started):
            os.remove(s.started)
        result = run(["make", "-C", s.clone, "verify-release", "RELEASE=" + folder, "RELEASE_ROOT=" + s.root],
                     check=False, env=s.environment())
        expect("verify-release: " + case, result, 2, words)
        if os.path.exists(s.started):
            fail("verify-release: %s: the rebuild began" % case)
        print("refused: make verify-release with %s: %s" % (case, words))


def authenticode_refusals(work, tools):
    """authenticode.sh attach with a signature made for other bytes, with a
    file that is no signature, and with too few arguments: each refused, the
    file as it was. Two small programs and a throw-away certificate of this
    test's own."""
    folder = os.path.join(work, "authenticode " + WEIRD)
    os.makedirs(folder)
    programs = []
    for number in (1, 2):
        source = os.path.join(folder, "program%d.c" % number)
        with open(source, "w") as f:
            f.write("int main(void) { return %d; }\n" % number)
        programs.append(os.path.join(folder, "program%d.exe" % number))
        run(["x86_64-w64-mingw32-gcc", "-o", programs[-1], source])
    key, certificate, p12, password = (os.path.join(folder, name)
                                       for name in ("key.pem", "cert.pem", "signer.p12", "password"))
    with open(password, "w") as f:
        f.write("throw-away\n")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=release tools test",
         "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", certificate])
    run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-passout", "file:" + password,
         "-out", p12])
    env = dict(os.environ, CODESIGN_PKCS12=p12, CODESIGN_PASSWORD_FILE=password)
    env.pop("CODESIGN_TIMESTAMP_URL", None)
    signed = os.path.join(folder, "signed.exe")
    shutil.copy(programs[0], signed)
    signature = os.path.join(folder, "program1.exe.p7s")
    run([os.path.join(tools, "authenticode.sh"), "sign", signature, signed, "release tools test"], env=env)
    not_a_signature = os.path.join(folder, "not a signature.p7s")
    with open(not_a_signature, "wb") as f:
        f.write(b"not a signature\n")
    cases = [
        ("a signature made for other bytes", ["attach", signature, programs[1]], 1,
         "does not fit %s: this build is not the one that was signed" % programs[1]),
        ("a file that is no signature", ["attach", not_a_signature, programs[1]], 1, ""),
        ("too few arguments", ["attach", signature], 2, "usage: authenticode.sh"),
        ("sign without a description", ["sign", signature, programs[1]], 2, "usage: authenticode.sh"),
    ]
    for case, arguments, code, words in cases:
        with open(programs[1], "rb") as f:
            before = f.read()
        result = run([os.path.join(tools, "authenticode.sh")] + arguments, check=False, env=env)
        expect(case, result, code, words)
        with open(programs[1], "rb") as f:
            if f.read() != before:
                fail("%s: authenticode.sh changed %s" % (case, programs[1]))
        print("refused: authenticode.sh %s: %s" % (case, words or "ended with %d" % result.returncode))
    # And what fits is attached: the signed bytes again.
    attached = os.path.join(folder, "attached.exe")
    shutil.copy(programs[0], attached)
    run([os.path.join(tools, "authenticode.sh"), "attach", signature, attached], env=env)
    with open(attached, "rb") as f, open(signed, "rb") as g:
        if f.read() != g.read():
            fail("the signature attached to the bytes it was made for does not give the signed file")
    print("authenticode.sh attach: the signature fits the bytes it was made for and gives the signed file")


def check_untouched(case, setting, release_before, signatures_before):
    # The copy of the root that a build unpacked goes with it.
    root_copy = os.path.join(os.path.dirname(setting.release), "." + os.path.basename(setting.release) + ".root")
    if os.path.lexists(root_copy):
        fail("%s: the copy of the root %s is still there" % (case, root_copy))
    for folder, before in [(setting.release, release_before), (setting.elsewhere, signatures_before)]:
        after = snapshot(folder) if os.path.isdir(folder) else {}
        if after != before:
            fail("%s: %s changed:\n%s" % (case, folder, describe_change(before, after)))


def main():
    checkout, work = (os.path.abspath(argument) for argument in sys.argv[1:3])
    if os.geteuid() != 0:
        print("SKIP: a release is built in a root of its own, which needs root")
        return 77
    if run(["git", "-C", checkout, "rev-parse", "--verify", "-q", "HEAD"], check=False).returncode != 0:
        print("SKIP: %s is no git checkout; a release is built from a commit" % checkout)
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    started = time.monotonic()
    s = Setting(checkout, work)

    for case, arguments, action, code, words in refusals(s):
        s.previous_release()
        if action:
            action()
        release_before, signatures_before = snapshot(s.release), \
            snapshot(s.elsewhere) if os.path.isdir(s.elsewhere) else {}
        result = s.make(*arguments)
        expect(case, result, code, words)
        if "unshare" not in words and os.path.exists(s.started):
            fail("%s: the build began before the refusal" % case)
        check_untouched(case, s, release_before, signatures_before)
        print("refused: %s: %s" % (case, words))

    # Another build into the same folder holds the lock.
    s.previous_release()
    before = snapshot(s.release)
    lock = os.path.join(os.path.dirname(s.release), "." + os.path.basename(s.release) + ".lock")
    with open(lock, "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        result = s.make("release-attach", "SIGNATURES=" + s.signatures)
    expect("a second build at once", result, 2, "another release build into %s is running" % s.release)
    check_untouched("a second build at once", s, before, snapshot(s.elsewhere))
    print("refused: a second build into the same folder at once")

    # A release folder that is a mount point cannot be renamed aside.
    if os.path.exists("/usr/bin/unshare"):
        s.previous_release()
        before = snapshot(s.release)
        mount = ["/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c",
                 'mount -t tmpfs tmpfs "$0" && exec "$@"', s.release]
        result = s.make("release-attach", "SIGNATURES=" + s.elsewhere, prefix=mount)
        expect("a mount point", result, 2, "%s is a mount point" % s.release)
        print("refused: a release folder that is a mount point")
    else:
        print("not tried: a release folder that is a mount point (needs /usr/bin/unshare)")

    # The signatures come back into the release folder's own signatures/;
    # the build then fails, or is interrupted as Ctrl-C does.
    s.previous_release()
    before = snapshot(s.release)
    result = s.make("release-attach", "SIGNATURES=" + s.signatures, build="fail")
    expect("a failing build", result, 2, "unshare: this test's build fails")
    if not os.path.exists(s.started):
        fail("a failing build: the build did not begin")
    check_untouched("a failing build", s, before, snapshot(s.elsewhere))
    print("a failing build: the previous release and its signatures are as they were")

    s.previous_release()
    before = snapshot(s.release)
    if os.path.exists(s.started):
        os.remove(s.started)
    process = subprocess.Popen(["make", "-C", s.clone, "release-attach", "RELEASE_DIR=" + s.release,
                                "RELEASE_ROOT=" + s.root, "SIGNATURES=" + s.signatures],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=s.environment("wait"), start_new_session=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(s.started) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        if not os.path.exists(s.started):
            fail("an interrupted build: the build did not begin:\n%s" % process.communicate()[0].decode())
        os.killpg(process.pid, signal.SIGINT)
        output = process.communicate(timeout=60)[0].decode(errors="replace")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    if process.returncode == 0:
        fail("an interrupted build ended with 0:\n%s" % output)
    check_untouched("an interrupted build", s, before, snapshot(s.elsewhere))
    print("an interrupted build (SIGINT to its process group): the previous release and its signatures are as "
          "they were")

    # A swap that ended between its two renames (kill -9, a power cut) is
    # finished at the next start; a staging folder an earlier build left
    # goes.
    parent, base = os.path.dirname(s.release), os.path.basename(s.release)
    s.previous_release()
    staging, aside = os.path.join(parent, "." + base + ".staging"), os.path.join(parent, "." + base + ".old")
    shutil.copytree(s.release, staging, symlinks=True)
    with open(os.path.join(staging, "SHA256SUMS"), "w") as f:
        f.write("the new release's sums\n")
    new = snapshot(staging)
    os.rename(s.release, aside)
    open(os.path.join(parent, "." + base + ".swapping"), "w").close()
    result = s.make("release-attach", "SIGNATURES=" + s.elsewhere, build="fail")
    expect("a swap interrupted", result, 2, "an earlier build was interrupted while it put its release in place")
    after = snapshot(s.release) if os.path.isdir(s.release) else {}
    if after != new:
        fail("a swap interrupted: %s is not the new release:\n%s" % (s.release, describe_change(new, after)))
    for left in (aside, os.path.join(parent, "." + base + ".swapping")):
        if os.path.lexists(left):
            fail("a swap interrupted: %s is still there" % left)
    print("a swap interrupted between its renames: finished at the next start")

    s.previous_release()
    before = snapshot(s.release)
    os.makedirs(os.path.join(staging, "work"))
    with open(os.path.join(staging, "left over"), "w") as f:
        f.write("from a build that failed\n")
    result = s.make("release-attach", "SIGNATURES=" + s.elsewhere, build="fail")
    expect("a staging folder left over", result, 2, "unshare: this test's build fails")
    check_untouched("a staging folder left over", s, before, snapshot(s.elsewhere))
    if os.path.exists(os.path.join(staging, "left over")):
        fail("a staging folder left over: its files are still there")
    print("a staging folder an earlier build left: removed, the release as it was")

    verify_refusals(s)
    authenticode_refusals(work, os.path.join(s.clone, "tools"))
    print("release tools test: %.0f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    run_test(main)

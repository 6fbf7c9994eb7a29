"""The Debian package built with the owner's files, as an admin installs and
upgrades it, in a copy of a Debian 12 root (the release root that `make
release-root` keeps) entered with chroot in a mount, PID and network
namespace of the test's own: nothing of it reaches this machine.

  - installed (dpkg -i): /etc/zanfiro/start-keys.pem and allowed-origins.txt,
    conffiles, root's, mode 644, in a folder of mode 755;
  - right after, the installed launcher of a user (uid 1000) answers a page
    of a listed origin, refuses one of another and one without Origin, and a
    link signed with the owner's key starts zanfiro; nothing of the user's
    own (their allowed-origins.txt or start-keys.pem) is written;
  - upgrades: a key file the admin changed stays when the package's is the
    same; to packages that carry another key file: one the admin did not
    change is replaced without a question; for one the admin changed dpkg
    asks, and with nobody to answer (no terminal) stops with the admin's in
    place; it stays with --force-confold (the package's beside it as
    .dpkg-dist) and is replaced with --force-confnew (the admin's kept as
    .dpkg-old);
  - the package without the owner's files over it: the dropped files go
    (dpkg-maintscript-helper rm_conffile), one the admin changed kept aside
    as .dpkg-bak and no longer read; then the user's own list decides again;
  - purged: nothing of it left in /etc/zanfiro.

    deb_in_root.py <root tarball> <configured .deb> <unconfigured .deb> <signer folder> <work folder>
The configured package carries the signer folder's public key (key-public.pem,
start_link_signer.py's Signer) as START_KEYS. Needs root; exit 77: skipped."""

import encodings.idna  # noqa: F401 - loaded before a child takes the user's id, which may not read it
import json
import os
import shutil
import subprocess
import sys
import time

from installed import exchange, fail, get, run_test, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "blackbox"))
from start_link_signer import Signer  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures")
PACKAGE = "zanfiro-web-launcher"
FOLDER = "/etc/zanfiro"
KEYS = FOLDER + "/start-keys.pem"
ORIGINS = FOLDER + "/allowed-origins.txt"
HOME = "/home/user"
LOG = HOME + "/.local/share/zanfiro/log/zanfiroWebLauncher.log"
STATUS_URL = "getAppStatus?request-id=17&callback=cb1"
REJECTION = b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n"
# The fake desktop program: records its argument for the test.
RECORDER = '#!/bin/sh\nprintf "%s\\n" "$@" >"/tmp/zanfiro-started-$$"\n'


class Root:
    """The copy of the root, entered with chroot."""

    def __init__(self, path):
        self.path = path

    def host(self, path):
        return self.path + path

    def run(self, *command, user=False, check=True, env=()):
        prefix = ["chroot"] + (["--userspec=1000:1000", "--groups=1000"] if user else []) + [self.path]
        environment = ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "DEBIAN_FRONTEND=noninteractive"]
        if user:
            environment += ["HOME=" + HOME, "XDG_DATA_HOME=" + HOME + "/.local/share",
                            "XDG_CONFIG_HOME=" + HOME + "/.config", "USER=user"]
        result = subprocess.run(prefix + ["/usr/bin/env", "-i", *environment, *env, *command],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        if check and result.returncode != 0:
            fail("%s in the root ended with %d:\n%s%s" % (" ".join(command), result.returncode, result.stdout[-3000:],
                                                         result.stderr[-3000:]))
        return result

    def read(self, path):
        with open(self.host(path), "rb") as f:
            return f.read()

    def write(self, path, data):
        with open(self.host(path), "wb") as f:
            f.write(data)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def check_placed(root, keys, origins):
    """Both files in place, conffiles, root's, mode 644 in a folder of 755."""
    for path, content, mode in [(KEYS, keys, 0o644), (ORIGINS, origins, 0o644), (FOLDER, None, 0o755)]:
        info = os.lstat(root.host(path))
        if (info.st_uid, info.st_gid, info.st_mode & 0o7777) != (0, 0, mode):
            fail("%s is %d:%d %o, not root's with mode %o" % (path, info.st_uid, info.st_gid, info.st_mode & 0o7777,
                                                            mode))
        if content is not None and root.read(path) != content:
            fail("%s is not the file the package was built with" % path)
    conffiles = root.run("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE).stdout.split()
    for path in (KEYS, ORIGINS):
        if path not in conffiles:
            fail("%s is not a conffile of the package: %r" % (path, conffiles))


def as_the_user():
    os.setgroups([])
    os.setgid(1000)
    os.setuid(1000)


def ask(origin):
    """The launcher's answer to a status request from a page of origin,
    asked by a process of the launcher's own user: another user's gets the
    403."""
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        code = 1
        try:
            os.close(reader)
            as_the_user()
            headers = b"Origin: " + origin + b"\r\n" if origin else b""
            data = exchange(get(STATUS_URL, headers))
            while data:
                data = data[os.write(writer, data):]
            code = 0
        except BaseException as problem:  # noqa: B902 - the child says why, then ends
            os.write(2, ("asking as the user: %r\n" % problem).encode())
        finally:
            os._exit(code)
    os.close(writer)
    chunks = []
    while True:
        chunk = os.read(reader, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(reader)
    _, status = os.waitpid(child, 0)
    if status != 0:
        fail("asking the launcher as its user failed (status %d)" % status)
    return b"".join(chunks)


def listed_origins(text):
    """The origins a list names, as the launcher reads it (its comments and
    blank lines left out)."""
    lines = [line.split(b"#")[0].strip() for line in text.replace(b"\r", b"").split(b"\n")]
    return [line for line in lines if line]


def launcher_answers(root, signer, origins):
    """The user's launcher, right after the install: the machine-wide list
    decides, the machine-wide key starts zanfiro; the user's own files are
    never written."""
    listed = listed_origins(origins)
    launcher = subprocess.Popen(
        ["chroot", "--userspec=1000:1000", "--groups=1000", root.path, "/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
         "HOME=" + HOME, "XDG_DATA_HOME=" + HOME + "/.local/share", "XDG_CONFIG_HOME=" + HOME + "/.config",
         "/usr/bin/zanfiroWebLauncher"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    try:
        line = b"Allowed origins: %d listed in %s" % (len(listed), ORIGINS.encode())
        if not wait_for(lambda: os.path.exists(root.host(LOG)) and line in root.read(LOG), 15):
            fail("the installed launcher did not read %s; its log:\n%s"
                 % (ORIGINS, root.read(LOG).decode(errors="replace") if os.path.exists(root.host(LOG)) else "none"))
        answered = ask(listed[0])
        if not answered.startswith(b"HTTP/1.1 200 OK\r\n") or b"Access-Control-Allow-Origin: " + listed[0] \
                not in answered:
            fail("a page of the listed origin %s was not answered: %r" % (listed[0], answered))
        for origin in (b"https://evil.example", None):
            if ask(origin) != REJECTION:
                fail("a page of %s was answered with the machine-wide list in place" % origin)
        if b"origin not allowed: https://evil.example" not in root.read(LOG):
            fail("the refusal is not in the log")

        result = root.run("/usr/bin/zanfiroWebLauncher", "--open-url", signer.link(user_id="Zoë"), user=True,
                          check=False)
        started = [name for name in os.listdir(root.host("/tmp")) if name.startswith("zanfiro-started-")]
        if result.returncode != 0 or not wait_for(lambda: [n for n in os.listdir(root.host("/tmp"))
                                                           if n.startswith("zanfiro-started-")], 10):
            fail("the signed link ended with %d and started %r; the log ends:\n%s"
                 % (result.returncode, started, root.read(LOG).decode(errors="replace")[-1500:]))
        started = [name for name in os.listdir(root.host("/tmp")) if name.startswith("zanfiro-started-")]
        with open(os.path.join(FIXTURES, "user-ids.json"), encoding="utf-8") as f:
            argument = {case["id"]: case["argument"] for case in json.load(f)["ids"]}["Zoë"]
        if root.read("/tmp/" + started[0]) != (argument + "\n").encode():
            fail("zanfiro got %r, not %s" % (root.read("/tmp/" + started[0]), argument))

        stop = root.run("/usr/bin/zanfiroWebLauncher", "-kill", user=True, check=False)
        if stop.returncode != 0 or launcher.wait(timeout=20) != 0:
            fail("-kill ended with %d, the launcher with %r" % (stop.returncode, launcher.poll()))
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()
    own = [name for name in ("allowed-origins.txt", "start-keys.pem")
           if os.path.lexists(root.host(HOME + "/.config/zanfiro/" + name))]
    if own:
        fail("the user's own %s was written" % own)
    print("installed: the user's launcher answers %s, refuses another origin and a page without Origin; "
          % listed[0].decode() +
          "a link signed with the owner's key started zanfiro for Zoë; no file of the user's own written")


def repacked(root, deb, keys, name):
    """The package again with another key file, as a newer build of the
    owner's would bring it (the same version: dpkg handles its conffiles as
    in any upgrade)."""
    tree = root.host("/tmp/" + name)
    subprocess.run(["dpkg-deb", "-R", root.host(deb), tree], check=True, capture_output=True)
    with open(tree + KEYS, "wb") as f:
        f.write(keys)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, root.host("/tmp/" + name + ".deb")], check=True,
                   capture_output=True)
    shutil.rmtree(tree)
    return "/tmp/" + name + ".deb"


def upgrades(root, deb, bare, keys, work):
    """What an upgrade does to each file, by whether the admin changed it."""
    others = [Signer(os.path.join(work, "signers"), "key-%d" % n).public_pem.encode() for n in (2, 3, 4)]
    admins = keys + b"# the admin's own line\n"
    no_answer = "end of file on stdin at conffile prompt"
    steps = [
        # (name, package's key file, the admin's change first, dpkg's options, what dpkg says when it fails,
        #  key file then, files beside it)
        ("changed by the admin, the package's the same: the admin's stays, no question", keys, admins, [], None,
         admins, []),
        ("not changed by the admin: replaced", others[0], keys, [], None, others[0], []),
        ("changed by the admin, nobody to answer dpkg's question: dpkg stops, the admin's stays", others[1], admins,
         [], no_answer, admins, [KEYS + ".dpkg-new"]),
        ("changed by the admin, --force-confold: the admin's stays", others[1], admins, ["--force-confold"], None,
         admins, [KEYS + ".dpkg-dist"]),
        ("changed by the admin, --force-confnew: the package's", others[2], admins, ["--force-confnew"], None,
         others[2], [KEYS + ".dpkg-old"]),
    ]
    for number, (name, shipped, change, options, failure, expected, beside) in enumerate(steps):
        package = repacked(root, deb, shipped, "upgrade-%d" % number)
        for path in (KEYS + ".dpkg-dist", KEYS + ".dpkg-old"):
            if os.path.exists(root.host(path)):
                os.remove(root.host(path))
        if change:
            root.write(KEYS, change)
        result = root.run("dpkg", "-i", *options, package, check=False)
        said = result.stdout + result.stderr
        if (result.returncode != 0) != bool(failure) or (failure and failure not in said):
            fail("%s: dpkg -i %s ended with %d:\n%s" % (name, " ".join(options), result.returncode, said))
        if root.read(KEYS) != expected:
            fail("%s: %s holds %r" % (name, KEYS, root.read(KEYS)))
        missing = [path for path in beside if not os.path.exists(root.host(path))]
        if missing:
            fail("%s: no %s" % (name, missing))
        print("upgrade, key file %s" % name)

    # The package without the owner's files: they go; one the admin changed
    # is kept aside, where the launcher no longer reads it.
    admins_origins = root.read(ORIGINS) + b"https://admin.example\n"
    root.write(ORIGINS, admins_origins)
    result = root.run("dpkg", "-i", bare)
    for path in (KEYS, ORIGINS, KEYS + ".dpkg-bak"):
        if os.path.lexists(root.host(path)):
            fail("after the package without the owner's files, %s is still there:\n%s" % (path, result.stdout))
    if root.read(ORIGINS + ".dpkg-bak") != admins_origins:
        fail("the admin's changed %s was not kept as %s.dpkg-bak:\n%s" % (ORIGINS, ORIGINS, result.stdout))
    print("the package without the owner's files: both removed, the admin's changed list kept as "
          "allowed-origins.txt.dpkg-bak")
    root.run("dpkg", "-P", PACKAGE)
    if os.path.lexists(root.host(ORIGINS + ".dpkg-bak")):
        fail("the purge left %s.dpkg-bak" % ORIGINS)
    if os.path.lexists(root.host(FOLDER)):
        fail("the purge left %s: %r" % (FOLDER, os.listdir(root.host(FOLDER))))
    print("purged: %s gone" % FOLDER)


def inside(root_path, deb, bare, signer_folder, work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "-t", "proc", "proc", root_path + "/proc"], check=True)
    for device in ("null", "zero", "random", "urandom"):
        target = root_path + "/dev/" + device
        if not os.path.exists(target):
            open(target, "w").close()
        subprocess.run(["mount", "--bind", "/dev/" + device, target], check=True)
    root = Root(root_path)
    signer = Signer(signer_folder)
    keys, origins = signer.public_pem.encode(), read_file(os.path.join(work, "allowed-origins.txt"))
    root.run("dpkg", "-i", deb)
    check_placed(root, keys, origins)
    print("dpkg -i: %s and %s, conffiles, root's, mode 644 in a folder of mode 755" % (KEYS, ORIGINS))
    launcher_answers(root, signer, origins)
    upgrades(root, deb, bare, keys, work)


def main():
    if sys.argv[1:2] == ["--inside"]:
        inside(*sys.argv[2:7])
        return 0
    tarball, configured, unconfigured, signer_folder, work = map(os.path.abspath, sys.argv[1:6])
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: a root of its own needs root and unshare")
        return 77
    origins = subprocess.run(["dpkg-deb", "--fsys-tarfile", configured], check=True, capture_output=True).stdout
    root_path = os.path.join(work, "root")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(root_path)
    os.chmod(work, 0o755)
    os.chmod(root_path, 0o755)
    started = time.monotonic()
    try:
        subprocess.run(["tar", "-C", root_path, "-xf", tarball], check=True)
        # The list the package carries, read back from it for the checks.
        listing = subprocess.run(["tar", "-xO", "." + ORIGINS], input=origins, capture_output=True, check=True)
        with open(os.path.join(work, "allowed-origins.txt"), "wb") as f:
            f.write(listing.stdout)
        for source, name in [(configured, "configured.deb"), (unconfigured, "bare.deb")]:
            shutil.copyfile(source, os.path.join(root_path, "tmp", name))
        os.makedirs(os.path.join(root_path, "opt", "zanfiro"))
        with open(os.path.join(root_path, "opt", "zanfiro", "zanfiro"), "w") as f:
            f.write(RECORDER)
        os.chmod(os.path.join(root_path, "opt", "zanfiro", "zanfiro"), 0o755)
        os.makedirs(os.path.join(root_path, "home", "user"))
        os.chown(os.path.join(root_path, "home", "user"), 1000, 1000)
        os.chmod(os.path.join(root_path, "home", "user"), 0o700)
        result = subprocess.run(["unshare", "--mount", "--pid", "--net", "--fork", "--kill-child", sys.executable,
                                 os.path.abspath(__file__), "--inside", root_path, "/tmp/configured.deb",
                                 "/tmp/bare.deb", signer_folder, work],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
        sys.stdout.write(result.stdout)
        if result.returncode != 0:
            fail(result.stderr.strip()[-4000:] or "exit %d" % result.returncode)
    finally:
        subprocess.run(["rm", "-rf", "--one-file-system", root_path], check=False)
    print("the package in a root of its own: %.0f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    run_test(main)

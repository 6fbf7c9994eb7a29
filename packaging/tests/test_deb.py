"""The Debian package as a user meets it: lintian, then installed into this
machine with dpkg, its files, the unit enabled for every user, the man page,
the handler of start links in the desktop database, the owner's key file
and list of allowed origins when the package carries them (make package
START_KEYS=... ALLOWED_ORIGINS=...), the installed
launcher serving in a network namespace of its own; then removed (the
handler leaves the desktop database) and purged, leaving nothing behind.

    test_deb.py <folder of the build> <version>
Needs root (dpkg). Exit 77: skipped. Refuses to run when the package is
already installed: that install belongs to someone else."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from installed import Failure, fail, run_test, port_is_free, wait_for, wait_for_status_answer

PACKAGE = "zanfiro-web-launcher"
BINARY = "/usr/bin/zanfiroWebLauncher"
UNIT = "zanfiroWebLauncher.service"
UNIT_FILE = "/usr/lib/systemd/user/" + UNIT
AUTOSTART = "/etc/xdg/autostart/zanfiroWebLauncher.desktop"
MAN_PAGE = "/usr/share/man/man1/zanfiroWebLauncher.1.gz"
DOCS = "/usr/share/doc/" + PACKAGE
SCHEME = "zanfiro-web-launcher"
URL_HANDLER = "zanfiroWebLauncher-url.desktop"
URL_DESKTOP = "/usr/share/applications/" + URL_HANDLER
MIME_CACHE = "/usr/share/applications/mimeinfo.cache"
START_KEYS = "/etc/zanfiro/start-keys.pem"
ALLOWED_ORIGINS = "/etc/zanfiro/allowed-origins.txt"
OWNER_FILES = [START_KEYS, ALLOWED_ORIGINS]
# The README and the folder docs/ below it, as in the source tree, so that
# the README's links hold (the manual page names docs/web-developers-guide.md).
DOC_FILES = ["README.md"] + ["docs/" + name for name in [
             "benchmark.md", "building.md", "design.md", "installing.md", "releases.md", "start-links.md",
             "testing.md", "threat-model.md", "troubleshooting.md", "web-developers-guide.md",
             "policies/README.md"]] + [
             "client/zanfiro-launcher.js", "client/zanfiro-launcher.mjs", "examples/index.html", "copyright",
             "changelog.gz"]
# A Markdown link to a file of its own folder tree: [text](target) or
# [text](target#anchor), not to a web address.
RELATIVE_LINK = re.compile(r"\]\((?![a-z][a-z0-9+.-]*:)([^)#\s]+)(?:#[^)\s]*)?\)")
# What the package and its maintainer scripts may create outside its file list.
ENABLEMENT = ["/etc/systemd/user/graphical-session.target.wants/" + UNIT]
HELPER_STATE = "/var/lib/systemd/deb-systemd-user-helper-enabled"


def run(*command, check=True, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300,
                            **kwargs)
    if check and result.returncode != 0:
        fail("%s ended with %d:\n%s%s" % (" ".join(command), result.returncode, result.stdout, result.stderr))
    return result


def package_state():
    """dpkg's status of the package, e.g. "install ok installed"; "" when unknown to dpkg."""
    result = run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False)
    return result.stdout.strip() if result.returncode == 0 else ""


def helper_state_entries():
    """deb-systemd-helper's records that name the unit."""
    found = []
    for folder, _, files in os.walk(HELPER_STATE):
        found += [os.path.join(folder, name) for name in files if UNIT in name or PACKAGE in name]
    return found


def leftovers():
    """Every path of the package, its enablement or its helper state still there."""
    paths = [BINARY, UNIT_FILE, AUTOSTART, MAN_PAGE, DOCS, URL_DESKTOP, *OWNER_FILES, os.path.dirname(START_KEYS)]
    paths += ENABLEMENT
    return [p for p in paths if os.path.lexists(p)] + helper_state_entries()


def check_lintian(deb, changes):
    result = run("lintian", "--pedantic", "-I", "-E", changes, deb, check=False)
    if result.stdout.strip() or result.returncode != 0:
        fail("lintian (exit %d) reports:\n%s%s" % (result.returncode, result.stdout, result.stderr))
    print("lintian --pedantic -I -E: no tag")


def cached_handlers():
    """The desktop files that the desktop database names for the scheme."""
    try:
        with open(MIME_CACHE) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    prefix = "x-scheme-handler/%s=" % SCHEME
    return [name for line in lines if line.startswith(prefix) for name in line[len(prefix):].split(";") if name]


def check_url_handler(deb):
    """The scheme's handler: the desktop file as the browsers' tools read it,
    the desktop database updated by dpkg's trigger, xdg-mime's answer for a
    user with no settings of their own, and xdg-utils recommended (Chromium
    opens links through xdg-open)."""
    with open(URL_DESKTOP) as f:
        entry = f.read().splitlines()
    for line in ["Exec=%s --open-url %%u" % BINARY, "NoDisplay=true", "MimeType=x-scheme-handler/%s;" % SCHEME]:
        if line not in entry:
            fail("%s lacks the line %s:\n%s" % (URL_DESKTOP, line, "\n".join(entry)))
    run("desktop-file-validate", URL_DESKTOP)
    if URL_HANDLER not in cached_handlers():
        fail("the desktop database %s does not name %s for the scheme (it names %r): dpkg's trigger "
             "did not update it" % (MIME_CACHE, URL_HANDLER, cached_handlers()))
    with tempfile.TemporaryDirectory() as home:
        env = {"PATH": os.environ["PATH"], "HOME": home}
        default = run("xdg-mime", "query", "default", "x-scheme-handler/" + SCHEME, env=env).stdout.strip()
    if default != URL_HANDLER:
        fail("xdg-mime query default x-scheme-handler/%s says %r, not %s" % (SCHEME, default, URL_HANDLER))
    recommends = run("dpkg-deb", "-f", deb, "Recommends").stdout
    if "xdg-utils" not in re.split(r"[\s,|]+", recommends):
        fail("the package does not recommend xdg-utils: Recommends: %s" % recommends.strip())
    print("start links: %s in the desktop database, the default for x-scheme-handler/%s" % (URL_HANDLER, SCHEME))


def carried_owner_files(deb):
    """The owner's files the package carries (START_KEYS, ALLOWED_ORIGINS)."""
    listing = run("dpkg-deb", "-c", deb).stdout.split()
    return [path for path in OWNER_FILES if "./" + path.lstrip("/") in listing]


def check_owner_files(deb):
    """With START_KEYS and ALLOWED_ORIGINS each file is a conffile, root's,
    readable by all and writable by root alone, in a folder of the same
    kind; without either the package places nothing in /etc/zanfiro."""
    carried = carried_owner_files(deb)
    if not carried:
        if os.path.lexists(os.path.dirname(START_KEYS)):
            fail("a package built without START_KEYS and ALLOWED_ORIGINS left %s" % os.path.dirname(START_KEYS))
        print("no START_KEYS or ALLOWED_ORIGINS: nothing in %s" % os.path.dirname(START_KEYS))
        return
    conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE).stdout.split()
    for path in carried:
        if path not in conffiles:
            fail("%s is not a conffile of the package: %r" % (path, conffiles))
    for path, mode in [(path, 0o644) for path in carried] + [(os.path.dirname(START_KEYS), 0o755)]:
        info = os.lstat(path)
        if (info.st_uid, info.st_gid, info.st_mode & 0o7777) != (0, 0, mode):
            fail("%s is %d:%d %o, not root's with mode %o" % (path, info.st_uid, info.st_gid,
                                                            info.st_mode & 0o7777, mode))
    print("%s: conffiles, root's, mode 644 in a folder of mode 755" % ", ".join(carried))


def broken_document_links():
    """Every link between the installed README and documents that leads
    nowhere in the installed folder, as "document: target"."""
    broken = []
    documents = [os.path.join(DOCS, "README.md")] + sorted(glob.glob(os.path.join(DOCS, "docs", "**", "*.md"),
                                                                     recursive=True))
    for document in documents:
        with open(document, encoding="utf-8") as f:
            text = f.read()
        for target in RELATIVE_LINK.findall(text):
            if not os.path.exists(os.path.normpath(os.path.join(os.path.dirname(document), target))):
                broken.append("%s: %s" % (os.path.relpath(document, DOCS), target))
    return broken


def check_installed():
    missing = [p for p in [BINARY, UNIT_FILE, AUTOSTART, MAN_PAGE, URL_DESKTOP]
               + [os.path.join(DOCS, f) for f in DOC_FILES]
               if not os.path.isfile(p)]
    if missing:
        fail("installed package lacks: %s" % ", ".join(missing))
    if not os.access(BINARY, os.X_OK):
        fail("%s is not executable" % BINARY)
    broken = broken_document_links()
    if broken:
        fail("installed documents link to what the package does not hold:\n  " + "\n  ".join(broken))
    with open(AUTOSTART) as f:
        entry = f.read().splitlines()
    for line in ['Exec="%s"' % BINARY, "X-systemd-skip=true"]:
        if line not in entry:
            fail("%s lacks the line %s" % (AUTOSTART, line))

    enabled = run("systemctl", "--global", "is-enabled", UNIT, check=False)
    if enabled.stdout.strip() != "enabled":
        fail("systemctl --global is-enabled %s says %r (exit %d), not enabled"
             % (UNIT, enabled.stdout.strip() + enabled.stderr.strip(), enabled.returncode))
    if not helper_state_entries():
        fail("deb-systemd-helper recorded no state for %s below %s" % (UNIT, HELPER_STATE))

    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        verify = run("systemd-analyze", "--user", "verify", "--man=no", UNIT_FILE, check=False,
                     env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    complaints = [line for line in (verify.stdout + verify.stderr).splitlines() if UNIT in line]
    if verify.returncode != 0 or complaints:
        fail("systemd-analyze --user verify (exit %d):\n%s%s" % (verify.returncode, verify.stdout, verify.stderr))

    page = run("man", "-l", MAN_PAGE, env=dict(os.environ, MANWIDTH="80")).stdout
    # Bold and underline come as overstrikes on a pipe.
    page = re.sub(".\b", "", page)
    for words in ["zanfiroWebLauncher - local helper", "-kill", "allowed-origins.txt", "zanfiroWebLauncher.log",
                  "EXIT STATUS", "getAppStatus", "docs/web-developers-guide.md"]:
        if words not in page.replace("\u2010", "-").replace("-\n", "-"):
            fail("man -l %s renders no %r:\n%s" % (MAN_PAGE, words, page[:2000]))
    print("files, enabled unit, unit verified, man page rendered")


def serve_here():
    """In a network namespace of its own: the installed launcher, with a
    throw-away home, answers the status request and stops with -kill."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, HOME=root, XDG_DATA_HOME=root + "/data", XDG_CONFIG_HOME=root + "/config")
        env.pop("ProgramFiles", None)
        env.pop("ProgramFiles(x86)", None)
        launcher = subprocess.Popen([BINARY], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_status_answer(10)
            stop = subprocess.run([BINARY, "-kill"], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=20)
            if stop.returncode != 0:
                fail("%s -kill ended with %d" % (BINARY, stop.returncode))
            code = launcher.wait(timeout=10)
            if code != 0:
                fail("the installed launcher ended with %d after -kill" % code)
            if not wait_for(port_is_free, 5):
                fail("port 5560 still taken after the launcher ended")
            log = os.path.join(root, "data/zanfiro/log/zanfiroWebLauncher.log")
            if not os.path.isfile(log):
                fail("the installed launcher wrote no log at %s" % log)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()
    print("installed launcher answered the status request and stopped with -kill")


def check_removed(deb):
    run("dpkg", "-r", PACKAGE)
    if os.path.lexists(BINARY) or os.path.lexists(UNIT_FILE) or os.path.lexists(URL_DESKTOP):
        fail("dpkg -r left %s" % [p for p in (BINARY, UNIT_FILE, URL_DESKTOP) if os.path.lexists(p)])
    if URL_HANDLER in cached_handlers():
        fail("after dpkg -r the desktop database %s still names %s" % (MIME_CACHE, URL_HANDLER))
    for path in carried_owner_files(deb):
        if not os.path.isfile(path):
            fail("dpkg -r removed the conffile %s; only a purge may" % path)
    run("dpkg", "-P", PACKAGE)
    left = leftovers()
    if left:
        fail("after dpkg -P these remain: %s" % ", ".join(left))
    if package_state() not in ("", "unknown ok not-installed"):
        fail("dpkg still knows the package after -P: %s" % package_state())
    print("removed (the handler left the desktop database) and purged: nothing left")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "serve":
        serve_here()
        return 0
    folder, version = sys.argv[1:3]
    changes = glob.glob(os.path.join(folder, "%s_%s_*.changes" % (PACKAGE, version)))
    if len(changes) != 1:
        fail("%s holds %d .changes of %s %s (make package builds it): %s"
             % (folder, len(changes), PACKAGE, version, changes))
    changes = changes[0]
    deb = re.sub(r"\.changes$", ".deb", changes)
    if not os.path.isfile(deb):
        fail("no %s beside its .changes" % deb)
    for tool in ["dpkg", "lintian", "man", "systemctl", "systemd-analyze", "unshare", "ip", "xdg-mime",
                 "update-desktop-database", "desktop-file-validate"]:
        if not shutil.which(tool):
            print("skipped: %s is missing" % tool)
            return 77
    if os.geteuid() != 0:
        print("skipped: installing the package with dpkg needs root")
        return 77
    state = package_state()
    if state not in ("", "unknown ok not-installed"):
        fail("%s is already on this machine (dpkg: %s). This test installs and purges the package and will "
             "not touch an install that is not its own; remove it first (dpkg -P %s) or run the test "
             "on another machine." % (PACKAGE, state, PACKAGE))
    stray = leftovers()
    if stray:
        fail("files of %s are on this machine without the package: %s; remove them first" % (PACKAGE, stray))

    check_lintian(deb, changes)
    run("dpkg", "-i", deb)
    try:
        check_installed()
        check_url_handler(deb)
        check_owner_files(deb)
        serve = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "serve"],
                               capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        sys.stdout.write(serve.stdout)
        if serve.returncode != 0:
            fail("in its own network namespace: %s" % (serve.stderr.strip() or "exit %d" % serve.returncode))
    except Failure:
        # This failure is the one to report; still leave nothing behind.
        run("dpkg", "-P", PACKAGE, check=False)
        raise
    check_removed(deb)
    return 0


if __name__ == "__main__":
    run_test(main)

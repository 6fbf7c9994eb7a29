"""Start links: zanfiroWebLauncher --open-url <link>, as the system starts
it when the user's browser hands it a link, with a throw-away key made
here. The same cases run against the Linux binary and the .exe under Wine."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import LauncherTestCase, port_is_free, wait_until
from start_link_signer import Signer, b64url

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")
STORE = "zanfiroWebLauncher.start-links"
LOG_SIZE_LIMIT = 10 * 1024 * 1024
# A header member's name that, written raw, would add a line of its own.
FORGED = '\n[2026-01-01 00:00:00] [openUrl] start link accepted (jti forged, user "admin")'


def unsigned_link(header_json):
    """A link whose header is the JSON text given, with empty claims and a
    signature of three zero bytes: nobody's key is needed to send it."""
    return "zanfiro-web-launcher://start?token=%s.e30.AAAA" % b64url(header_json.encode())


class StartLinkTest(LauncherTestCase):

    start_launcher = False

    @classmethod
    def setUpClass(cls):
        cls.key_folder = tempfile.mkdtemp(prefix="zwl-start-keys-")
        cls.signer = Signer(cls.key_folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.key_folder, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.write_keys(self.signer.public_pem)

    def write_keys(self, pem):
        folder = os.path.dirname(self.target.allowed_origins_path())
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "start-keys.pem"), "w") as f:
            f.write(pem)

    def open_url(self, *arguments):
        """Runs --open-url with the arguments; its exit code."""
        process = self.target.start("--open-url", *arguments)
        code = self.target.exit_code(process, timeout=30)
        self.assertIsNotNone(code, "--open-url did not end")
        return code

    def key_file(self):
        return os.path.join(os.path.dirname(self.target.allowed_origins_path()), "start-keys.pem")

    def log_bytes(self):
        path = self.target.log_path()
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()

    def link_lines(self):
        return [message for level, message in self.entries() if level == 0 and message.startswith("[openUrl] ")]

    def lines_added(self, before):
        """The log's lines written since it held before (bytes), each as
        bytes without its line end (\\n, or \\r\\n on Windows)."""
        added = self.log_bytes()[len(before):]
        self.assertTrue(added.endswith(b"\n"), added)
        return [line[:-1] if line.endswith(b"\r") else line for line in added[:-1].split(b"\n")]

    def records(self, count):
        return wait_until(lambda: len(self.target.fake_records()) >= count and self.target.fake_records(), 5) or []

    def forget_used_links(self):
        """A fresh store: no link used, no start that holds the next off."""
        path = os.path.join(self.target.log_folder(), STORE)
        if os.path.exists(path):
            os.remove(path)

    def test_good_links_start_zanfiro_with_the_argument_of_the_shared_table(self):
        with open(os.path.join(FIXTURES, "user-ids.json"), encoding="utf-8") as f:
            table = json.load(f)["ids"]
        # ASCII, Latin, Cyrillic, CJK, outside the BMP, and what a URL or a
        # command line would take apart.
        chosen = [entry for entry in table
                  if entry["id"] in ("42", "Zoë", "张伟", "😀emoji", "a b+c&d=e", "quote\"and'apos")]
        self.assertEqual(len(chosen), 6)
        for n, entry in enumerate(chosen, 1):
            self.forget_used_links()
            link = self.signer.link(user_id=entry["id"], jti="table-entry-jti-%04d" % n)
            self.assertEqual(self.open_url(link), 0, self.target.read_log())
            records = self.records(n)
            self.assertEqual(len(records), n, self.target.read_log())
            self.assertEqual(records[-1].argv, [self.target.expected_exe_path(), entry["argument"]])
            self.assertEqual(records[-1].cwd, self.target.expected_working_directory())
        lines = self.link_lines()
        self.assertEqual(len(lines), len(chosen))
        self.assertEqual(lines[0], '[openUrl] start link accepted (jti table-entry-jti-0001, user "42"), exePath: '
                         + self.target.expected_exe_path() + ", argument: -w=42")
        # The log holds neither the token nor its signature.
        log = self.target.read_log()
        self.assertNotIn("eyJ", log)

    def test_refused_links_start_nothing_and_leave_the_running_launcher_running(self):
        launcher = self.start_serving()
        good = self.signer.link(jti="used-once-jti-00001")
        self.assertEqual(self.open_url(good), 0)
        self.assertEqual(len(self.records(1)), 1)
        token = good.split("token=", 1)[1]
        header, claims, signature = token.split(".")
        tampered_claims = self.signer.token(user_id="admin", jti="used-once-jti-00001").split(".")[1]
        cases = [
            ("replay", [good], "link already used"),
            ("claims of another token", ["zanfiro-web-launcher://start?token=%s.%s.%s"
                                         % (header, tampered_claims, signature)], "signature: does not verify"),
            ("-kill after the link", [self.signer.link(), "-kill"], "--open-url takes exactly one link, 2 given"),
            ("an extra argument", [self.signer.link(), "x"], "--open-url takes exactly one link, 2 given"),
            ("expired", [self.signer.link(issued=int(time.time()) - 400)], "clock: expired"),
            ("issued in the future", [self.signer.link(issued=int(time.time()) + 400)], "clock: issued"),
            ("unknown key", [Signer(os.path.join(self.root, "other")).link()], "header: unknown kid"),
            ("a quote broke out", [good + '"', "-kill"], "--open-url takes exactly one link, 2 given"),
            ("percent-escaped", [good + "%22"], "link: percent-escape in the token"),
        ]
        for name, arguments, rule in cases:
            self.assertEqual(self.open_url(*arguments), 1, name)
            line = self.link_lines()[-1]
            self.assertTrue(line.startswith("[openUrl] start link refused: " + rule), "%s: %s" % (name, line))
        time.sleep(0.5)
        self.assertEqual(len(self.target.fake_records()), 1, "a refused link started zanfiro")
        # The running launcher heard nothing of it: no quit, no probe.
        self.assertIsNone(launcher.poll())
        self.assertFalse(port_is_free())
        self.assertNotIn((1, "[HTTPServer::handleRequest] quit received!"), self.entries())

    def test_a_link_needs_no_running_launcher_and_a_running_one_is_not_asked(self):
        self.assertTrue(port_is_free())
        self.assertEqual(self.open_url(self.signer.link(jti="without-launcher-jti-1")), 0)
        self.assertEqual(len(self.records(1)), 1)
        self.assertTrue(port_is_free(), "--open-url started a server")
        self.assertFalse(os.path.exists(self.target.log_path() + ".1"), "--open-url rotated the log")

        launcher = self.start_serving()
        before = len(self.entries())
        time.sleep(3.1)  # the links' own rate limit
        self.assertEqual(self.open_url(self.signer.link(jti="with-launcher-jti-0001")), 0)
        self.assertEqual(len(self.records(2)), 2)
        # Only the link's own line: the serving launcher got no request.
        others = [message for message in self.requests_heard_since(before)
                  if not message.startswith("[openUrl] ")]
        self.assertEqual(others, [], self.target.read_log())
        self.assertIsNone(launcher.poll())

    def test_hostile_links_leave_one_line_each_without_a_control_byte(self):
        good = '"alg":"ES256","typ":"zanfiro-start+jwt","kid":"K"'
        links = [
            unsigned_link("{%s,%s:1}" % (good, json.dumps("x" + FORGED))),
            unsigned_link('{%s,"a\\u0000b\\rc\\u007fd\\u001be":1}' % good),
            unsigned_link('{%s,"x":[{"n\\n1":1,"n\\n1":2}]}' % good),
            unsigned_link('{"alg":"ES256","typ":"zanfiro-start+jwt","kid":"a\\r\\nb"}'),
            self.signer.link(jti="signed-forgery-jti-01", extra_claims={"x" + FORGED: 1}),
            self.signer.link(jti="signed-control-jti-01", user_id="4\r\n2"),
        ]
        before = self.log_bytes()
        for link in links:
            self.assertEqual(self.open_url(link), 1, link)
        lines = self.lines_added(before)
        self.assertEqual(len(lines), len(links), lines)
        for line in lines:
            self.assertEqual([b for b in line if b < 0x20 or b == 0x7F], [], line)
            self.assertRegex(line, rb"^\[[0-9: -]{19}\] \[openUrl\] start link refused: ")
        self.assertIn(b'header: unexpected member "x\\n[2026-01-01 00:00:00] [openUrl] start link accepted', lines[0])
        self.assertIn(b'header: unexpected member "a\\x00b\\rc\\x7fd\\x1be"', lines[1])
        self.assertEqual(self.target.fake_records(), [])

    def test_a_key_file_that_others_may_change_is_not_used(self):
        # Measured before: a key file of mode 0666 was used. Wine gives a
        # file's mode to Windows as an access list (Everyone may change what
        # others may write), which the Windows program judges.
        folder = os.path.dirname(self.key_file())
        shown_file = self.target.expected_allowed_origins_path().replace("allowed-origins.txt", "start-keys.pem")
        shown_folder = shown_file[:-len("start-keys.pem") - 1]
        if self.target.kind == "linux":
            open_to_others = "%s is writable by group or others"
        else:
            open_to_others = "%s may be changed by S-1-1-0"
        cases = [
            (0o644, 0o700, None),
            (0o666, 0o700, open_to_others % shown_file),
            (0o644, 0o777, open_to_others % shown_folder),
        ]
        for n, (file_mode, folder_mode, why) in enumerate(cases):
            os.chmod(self.key_file(), file_mode)
            os.chmod(folder, folder_mode)
            time.sleep(3.1)  # the links' rate limit
            code = self.open_url(self.signer.link(jti="key-file-mode-jti-%02d" % n))
            line = self.link_lines()[-1]
            if why is None:
                self.assertEqual(code, 0, line)
                self.assertTrue(line.startswith("[openUrl] start link accepted"), line)
            else:
                self.assertEqual(code, 1, line)
                self.assertTrue(line.startswith("[openUrl] start link refused: no start key: "), line)
                self.assertTrue(line.endswith("; %s ignored: %s" % (shown_file, why)), line)
        os.chmod(folder, 0o700)
        self.assertEqual(len(self.target.fake_records()), 1)

    def test_a_link_used_before_the_store_broke_stays_used(self):
        # Measured before: it worked again right after the store was set aside.
        used = self.signer.link(jti="used-before-damage-01")
        self.assertEqual(self.open_url(used), 0)
        with open(os.path.join(self.target.log_folder(), STORE), "w") as f:
            f.write("not a store")
        self.assertEqual(self.open_url(self.signer.link(jti="first-after-damage-1")), 1)
        self.assertTrue(self.link_lines()[-1].startswith("[openUrl] start link refused: used links unreadable, "),
                        self.link_lines()[-1])
        self.assertEqual(self.open_url(used), 1)
        self.assertTrue(self.link_lines()[-1].startswith(
            "[openUrl] start link refused: issued before the store of used links was begun anew"),
            self.link_lines()[-1])
        time.sleep(0.5)
        self.assertEqual(len(self.target.fake_records()), 1)

    def test_a_link_used_before_the_calendar_was_set_back_stays_used(self):
        if self.target.kind != "linux" or not shutil.which("faketime"):
            self.skipTest("needs the Linux binary and faketime")
        # Measured before: after the calendar was set back 400 s for one link
        # and then set right, a link used before worked again.
        used = self.signer.link(jti="used-before-set-back-1")
        self.assertEqual(self.open_url(used), 0)
        time.sleep(3.1)
        env = self.target.environment()
        # Only the calendar moves; the sanitizers' runtime must come first.
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        earlier = self.signer.link(jti="issued-set-back-0001", issued=int(time.time()) - 400)
        process = subprocess.run(["faketime", "-f", "-400s", self.target.binary, "--open-url", earlier],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(process.returncode, 0, "%s %s" % (process.stderr, self.link_lines()[-1:]))
        time.sleep(3.1)
        self.assertEqual(self.open_url(used), 1)
        self.assertEqual(self.link_lines()[-1], '[openUrl] start link refused: link already used '
                         '(jti used-before-set-back-1, user "42")')
        self.assertEqual(len(self.records(2)), 2)

    def test_links_never_take_the_log_past_its_limit(self):
        # Before, every refused link appended a line to a full log. 30 bytes
        # short of the limit: the first line would pass it.
        os.makedirs(self.target.log_folder(), exist_ok=True)
        with open(self.target.log_path(), "wb") as f:
            f.write(b"x" * (LOG_SIZE_LIMIT - 31) + b"\n")
        for n in range(5):
            self.assertEqual(self.open_url(unsigned_link('{"n":%d}' % n)), 1)
        self.assertFalse(os.path.exists(self.target.log_path() + ".1"), "--open-url rotated the log")
        added = self.lines_added(b"x" * (LOG_SIZE_LIMIT - 30))
        self.assertEqual(len(added), 1, added)
        self.assertRegex(added[0], rb"^\[[0-9: -]{19}\] log at its 10 MiB limit: start links \(--open-url\) "
                                   rb"are not logged until the serving launcher rotates it$")

    def test_the_serving_launcher_never_maps_libcrypto(self):
        if self.target.kind != "linux":
            self.skipTest("/proc/<pid>/maps is Linux's")
        # Only a process that checks a link loads it; the resident server
        # would carry about 1.5 MiB more.
        launcher = self.start_serving()
        with open("/proc/%d/maps" % launcher.pid) as f:
            mapped = sorted({line.split()[-1] for line in f if "libcrypto" in line or "libssl" in line})
        self.assertEqual(mapped, [])

    def test_without_libcrypto_links_are_refused_in_the_loaders_words(self):
        if self.target.kind != "linux":
            self.skipTest("libcrypto is the POSIX backend's")
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare to hide the library")
        found = [line.split(" => ")[-1].strip() for line in
                 subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout.splitlines()
                 if line.strip().startswith("libcrypto.so.3 ") and "x86-64" in line]
        self.assertTrue(found, "ldconfig -p names no libcrypto.so.3")
        # /dev/null over the library, in a mount namespace of this process
        # alone: the loader finds the file and cannot load it.
        process = subprocess.run(
            ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null "$1" && shift && exec "$@"', "sh",
             os.path.realpath(found[0]), self.target.binary, "--open-url", self.signer.link()],
            env=self.target.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(process.returncode, 1, process.stderr)
        line = self.link_lines()[-1]
        self.assertTrue(line.startswith("[openUrl] start link refused: no start key"), line)
        self.assertIn(": public key 1: SHA-256 failed: ", line)
        self.assertRegex(line, r"SHA-256 failed: [^;]*libcrypto\.so\.3[^;]*: \S", line)
        self.assertEqual(self.target.fake_records(), [])

    def test_two_processes_with_the_same_link_at_the_same_instant_start_zanfiro_once(self):
        link = self.signer.link(jti="same-instant-jti-0001")
        first = self.target.start("--open-url", link)
        second = self.target.start("--open-url", link)
        codes = sorted([self.target.exit_code(first, timeout=30), self.target.exit_code(second, timeout=30)])
        self.assertEqual(codes, [0, 1], self.target.read_log())
        time.sleep(0.5)
        self.assertEqual(len(self.target.fake_records()), 1)
        lines = self.link_lines()
        self.assertEqual(len(lines), 2)
        self.assertEqual(sum(line.startswith("[openUrl] start link refused: link already used") for line in lines), 1,
                         lines)

    def test_without_a_key_file_links_are_refused_saying_where_to_put_one(self):
        os.remove(os.path.join(os.path.dirname(self.target.allowed_origins_path()), "start-keys.pem"))
        self.assertEqual(self.open_url(self.signer.link()), 1)
        line = self.link_lines()[-1]
        self.assertTrue(line.startswith("[openUrl] start link refused: no start key: put the owner's "
                                        "start-keys.pem at "), line)
        expected_place = self.target.expected_allowed_origins_path().replace("allowed-origins.txt", "start-keys.pem")
        self.assertIn(expected_place, line)
        self.assertEqual(self.target.fake_records(), [])


    def test_the_machine_wide_key_file_counts_only_when_root_alone_can_change_it(self):
        if self.target.kind != "linux":
            self.skipTest("Wine keeps no owner but the user's: there it never counts (see the platform tests)")
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a private /etc")
        os.remove(os.path.join(os.path.dirname(self.target.allowed_origins_path()), "start-keys.pem"))
        # /etc/zanfiro of a private mount namespace: a tmpfs over /etc that
        # only this process sees and that goes with it.
        script = ('mount -t tmpfs -o mode=0755 none /etc && mkdir -m 0755 /etc/zanfiro '
                  '&& cp "$1" /etc/zanfiro/start-keys.pem '
                  '&& chmod "$2" /etc/zanfiro/start-keys.pem && shift 2 && exec "$@"')
        for mode, expected in (("0644", 0), ("0664", 1)):
            self.forget_used_links()
            link = self.signer.link(jti="machine-wide-key-%s" % mode)
            process = subprocess.run(
                ["unshare", "-m", "sh", "-c", script, "sh", self.signer.public_path, mode,
                 self.target.binary, "--open-url", link],
                env=self.target.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, timeout=30)
            self.assertEqual(process.returncode, expected, "%s: %s" % (mode, process.stderr))
            line = self.link_lines()[-1]
            if expected == 0:
                self.assertTrue(line.startswith("[openUrl] start link accepted"), line)
            else:
                self.assertEqual(line, "[openUrl] start link refused: no start key: put the owner's start-keys.pem "
                                 "at %s/zanfiro/start-keys.pem or /etc/zanfiro/start-keys.pem (writable by "
                                 "administrators only); /etc/zanfiro/start-keys.pem ignored: "
                                 "/etc/zanfiro/start-keys.pem is writable by group or others"
                                 % self.target.config_home)
        self.assertEqual(len(self.records(1)), 1)


if __name__ == "__main__":
    unittest.main()

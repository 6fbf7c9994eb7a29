"""Page origins on the wire: the Origin header echoed in the 200 answers, and
the owner's lists of allowed origins (allowed-origins.txt in the launcher's
own folder, and the machine-wide one), read at start, logged, enforced for
the two commands, and read again when they change."""

import os
import shutil
import time
import unittest

from harness import (REJECTION, QUIT_WORD, LauncherTestCase, exchange, get, port_is_free, wait_until)

STATUS_URL = "getAppStatus?request-id=17&callback=cb1"
STATUS_BODY = (b'cb1({"request-id":"17","secret-key":"","request-type": "getAppStatus",'
               b'"response":{"result":"Success","message":"NotRunning"}})')
OK_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n"


def answer(body, origin=None):
    """The 200 answer carrying body; with origin, the two header lines that
    let a page from that origin read it."""
    cors = b"" if origin is None else b"Access-Control-Allow-Origin: %s\r\nVary: Origin\r\n" % origin
    return OK_HEAD + cors + b"Content-Length: %d\r\n\r\n%s" % (len(body), body)


def origin_header(value):
    return b"Origin: " + value + b"\r\n"


class OriginEchoTest(LauncherTestCase):
    """No list: every page is answered; a well-formed Origin is echoed."""

    def test_well_formed_origin_is_echoed_as_sent(self):
        cases = [
            # (extra header lines, origin expected in the answer or None)
            (b"", None),
            (origin_header(b"http://localhost:8000"), b"http://localhost:8000"),
            (b"origin: https://Shop.Example\r\n", b"https://Shop.Example"),
            (b"ORIGIN:\thttps://[::1]:8443  \r\n", b"https://[::1]:8443"),
            (b"Referer: http://x.example/\r\n" + origin_header(b"http://a.example"), b"http://a.example"),
            # Counted as absent: no CORS header in the answer.
            (origin_header(b"null"), None),
            (origin_header(b"http://a.example/"), None),
            (origin_header(b"http://a.example/path"), None),
            (origin_header(b"a.example"), None),
            (origin_header(b"http://a.example, http://b.example"), None),
            (origin_header(b"http://a.example") + origin_header(b"http://a.example"), None),
            (b"X-Origin: http://a.example\r\n", None),
        ]
        for headers, origin in cases:
            with self.subTest(headers=headers):
                self.assertEqual(exchange(get(STATUS_URL, headers)), answer(STATUS_BODY, origin))
        # Without Origin the answer keeps its length to the byte.
        self.assertEqual(len(exchange(get(STATUS_URL))), 197)

    def test_every_200_answer_carries_it_the_400_answer_never(self):
        origin = b"http://localhost:8000"
        self.assertEqual(exchange(get("getAppStatus?request-id=1", origin_header(origin))), answer(b"", origin))
        started = exchange(get("startZanfiro?request-id=2&callback=cb&userid=u%201", origin_header(origin)))
        self.assertEqual(started, answer(b'cb({"request-id":"2","secret-key":"","request-type": "startZanfiro",'
                                         b'"response":{"result":"Success","message":"StartingZanfiro"}})', origin))
        for url in ["getAppStatus?callback=cb", "getAppStatus?request-id=1&callback=alert(1)"]:
            with self.subTest(url=url):
                self.assertEqual(exchange(get(url, origin_header(origin))), REJECTION)
        self.assertEqual(len(REJECTION), 47)

    def test_log_says_there_is_no_list(self):
        self.assert_start_line("Allowed origins: no list at %s, every page allowed"
                               % self.target.expected_allowed_origins_path())

    def assert_start_line(self, message):
        # The line follows the listening line, which is all start_serving
        # waits for.
        self.wait_for_log(0, message)
        entries = self.entries()
        self.assertIn((0, message), entries, self.target.read_log())
        listening = entries.index((1, "Server listening on port: 5560"))
        self.assertGreater(entries.index((0, message)), listening, self.target.read_log())


class AllowedOriginsTest(LauncherTestCase):
    """A list exists: the commands are answered only for listed origins."""

    start_launcher = False

    LIST = (b"# pages that may use zanfiro\r\n"
            b"https://shop.example/\r\n"          # trailing slash dropped
            b"\r\n"
            b"http://localhost:8000\r\n"
            b"  http://plain.example:80  \r\n"    # blanks and the default port dropped
            b"shop.example\r\n"                   # line 6: invalid
            b"https://shop.example/cart\r\n")     # line 7: invalid

    def start_with_list(self, data=LIST):
        self.target.write_allowed_origins(data)
        self.launcher = self.start_serving()

    def refusal_logged(self, shown):
        """The refusal's log line, then the usual response line."""
        self.wait_for_log(1, "[HTTPServer::handleRequest] origin not allowed: " + shown)
        self.assert_log_sequence([(1, "[HTTPServer::handleRequest] origin not allowed: " + shown),
                                  (0, "response: ")])

    def test_start_logs_the_count_and_each_invalid_line(self):
        self.start_with_list()
        path = self.target.expected_allowed_origins_path()
        # The server reads the list after it logged that it listens: the
        # lines may come a moment after start_serving returned.
        self.wait_for_log(0, "Allowed origins: 3 listed in %s" % path)
        entries = self.entries()
        self.assertIn((0, "Allowed origins: 3 listed in %s" % path), entries, self.target.read_log())
        self.assertIn((1, "xxx: invalid origin at line 6 of %s: shop.example" % path), entries)
        self.assertIn((1, "xxx: invalid origin at line 7 of %s: https://shop.example/cart" % path), entries)

    def test_listed_origins_are_answered_with_the_origin_as_sent(self):
        self.start_with_list()
        for origin in [b"https://shop.example", b"HTTPS://SHOP.example", b"http://localhost:8000",
                       b"http://plain.example"]:
            with self.subTest(origin=origin):
                self.assertEqual(exchange(get(STATUS_URL, origin_header(origin))), answer(STATUS_BODY, origin))

    def test_other_origins_and_requests_without_origin_are_refused_and_logged(self):
        self.start_with_list()
        cases = [
            # (extra header lines, how the log names the origin)
            (origin_header(b"https://evil.example"), "https://evil.example"),
            (origin_header(b"http://shop.example"), "http://shop.example"),         # other scheme
            (origin_header(b"https://shop.example:8443"), "https://shop.example:8443"),  # other port
            (origin_header(b"http://localhost:8001"), "http://localhost:8001"),
            (origin_header(b"http://plain.example:80"), "http://plain.example:80"),  # browsers never send it
            (b"", "(none)"),
            (origin_header(b"null"), "(none)"),
            (origin_header(b"https://shop.example") * 2, "(none)"),
        ]
        for headers, shown in cases:
            with self.subTest(headers=headers):
                self.assertEqual(exchange(get(STATUS_URL, headers)), REJECTION)
                self.refusal_logged(shown)

    def test_refused_start_starts_nothing(self):
        self.start_with_list()
        request = get("startZanfiro?request-id=3&callback=cb&userid=u1", origin_header(b"https://evil.example"))
        self.assertEqual(exchange(request), REJECTION)
        self.refusal_logged("https://evil.example")
        request = get("startZanfiro?request-id=4&callback=cb&userid=u1", origin_header(b"https://shop.example"))
        self.assertIn(b'"message":"StartingZanfiro"', exchange(request))
        self.assertTrue(wait_until(lambda: len(self.target.fake_records()) == 1, 10.0))
        self.assertEqual(self.target.fake_records()[0].argv[1:], ["-w=u1"])

    def test_probe_quit_word_and_requests_without_id_keep_their_paths(self):
        self.start_with_list()
        self.assertEqual(exchange(b"ciao"), REJECTION)
        self.assertEqual(exchange(get("getAppStatus?callback=cb")), REJECTION)
        self.wait_for_log(0, "response: ", count=2)
        messages = [m for level, m in self.entries() if level == 1]
        self.assertEqual(messages.count("[HTTPServer::handleRequest] not HTTP request or valid command:"), 2)
        self.assertFalse(any("origin not allowed" in m for m in messages), self.target.read_log())
        self.assertEqual(exchange(QUIT_WORD), REJECTION)
        self.assertEqual(self.target.exit_code(self.launcher), 0)
        self.assertTrue(port_is_free())

    def test_empty_list_allows_no_page(self):
        self.start_with_list(b"")
        self.wait_for_log(0, "Allowed origins: 0 listed in %s" % self.target.expected_allowed_origins_path())
        self.assertEqual(exchange(get(STATUS_URL, origin_header(b"https://shop.example"))), REJECTION)
        self.refusal_logged("https://shop.example")


MACHINE_PAGE = b"https://machine.example"
USER_PAGE = b"https://user.example"
# Either list is looked at again at most every 10 s, at a request: a change
# shows within that and the time between two requests (and Wine's slower
# answers).
SEEN_WITHIN = 12.0
# A private /etc for the Linux launcher: a tmpfs over /etc in a mount
# namespace of its own, with the test's folder bound over /etc/zanfiro, so
# that the test changes the machine-wide list the launcher reads.
PRIVATE_ETC = ('mount -t tmpfs -o mode=0755 none /etc && mkdir -m 0755 /etc/zanfiro '
               '&& mount --bind "$1" /etc/zanfiro && shift && exec "$@"')


class MachineWideListTest(LauncherTestCase):
    """The machine-wide list (/etc/zanfiro, %ProgramData%\\zanfiro): it alone
    decides when only the administrators can change it, allows no page when
    others can, and a change of either list shows without a restart."""

    start_launcher = False

    def setUp(self):
        super().setUp()
        if self.target.kind == "linux":
            if os.geteuid() != 0 or not shutil.which("unshare"):
                self.skipTest("needs root and unshare for a private /etc")
            self.machine_folder = os.path.join(self.root, "etc-zanfiro")
            os.makedirs(self.machine_folder)
            os.chmod(self.machine_folder, 0o755)
            self.target.command_prefix = ["unshare", "-m", "sh", "-c", PRIVATE_ETC, "sh", self.machine_folder]
        else:
            self.machine_folder = self.target.machine_folder()
            os.makedirs(self.machine_folder)
        self.machine_list = os.path.join(self.machine_folder, "allowed-origins.txt")
        self.machine_shown = self.target.expected_machine_origins_path()
        self.user_shown = self.target.expected_allowed_origins_path()

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def answered(self, origin):
        got = exchange(get(STATUS_URL, origin_header(origin)))
        self.assertIn(got, (REJECTION, answer(STATUS_BODY, origin)))
        return got != REJECTION

    def serve(self):
        self.launcher = self.start_serving()

    def not_trusted(self, why):
        return ("Allowed origins: %s not trusted (%s), no page allowed; read again at most every 10 s"
                % (self.machine_shown, why))

    def listed(self, count, shown):
        return "Allowed origins: %d listed in %s" % (count, shown)

    def log_count(self, message):
        return self.entries().count((0, message))

    def seen_within(self, origin, answered, line):
        """Asks with origin until it is answered (or refused) and the log
        holds line once more than before; returns the seconds that took."""
        before = self.log_count(line)
        start = time.monotonic()
        while not (self.answered(origin) == answered and self.log_count(line) > before):
            if time.monotonic() - start > SEEN_WITHIN:
                self.fail("not seen within %.0f s: %s %s, log line %r; log:\n%s"
                          % (SEEN_WITHIN, origin, "answered" if answered else "refused", line, self.target.read_log()))
            time.sleep(0.25)
        return time.monotonic() - start

    def test_only_a_list_that_the_administrators_alone_can_change_decides(self):
        if self.target.kind != "linux":
            self.skipTest("Wine keeps no owner but the user's: there a machine-wide list is never trusted "
                          "(test_under_wine_a_machine_wide_list_allows_no_page)")
        ignored = "Allowed origins: %s ignored: the machine-wide list %s decides" % (self.user_shown,
                                                                                     self.machine_shown)
        untrusted_file = self.not_trusted("%s is writable by group or others" % self.machine_shown)

        def group_writable_file():
            os.chmod(self.machine_list, 0o664)

        def group_writable_folder():
            os.chmod(self.machine_folder, 0o775)

        def another_users_file():
            os.chown(self.machine_list, 1000, 1000)

        def a_link():
            kept = os.path.join(self.machine_folder, "kept.txt")
            os.rename(self.machine_list, kept)
            os.symlink(kept, self.machine_list)

        cases = [
            # (name, change to the root-owned 0644 list, with a user's list,
            #  machine page answered, user's page answered, log lines)
            ("root's alone", None, False, True, False, [self.listed(1, self.machine_shown)]),
            ("root's alone, a user's list beside it", None, True, True, False,
             [self.listed(1, self.machine_shown), ignored]),
            ("writable by its group", group_writable_file, True, False, False, [untrusted_file]),
            ("writable by its group, no user's list", group_writable_file, False, False, False, [untrusted_file]),
            ("its folder writable by its group", group_writable_folder, True, False, False,
             [self.not_trusted("/etc/zanfiro is writable by group or others")]),
            ("owned by another user", another_users_file, True, False, False,
             [self.not_trusted("%s is not owned by root" % self.machine_shown)]),
            ("a symbolic link", a_link, True, False, False,
             [self.not_trusted("%s is a symbolic link" % self.machine_shown)]),
        ]
        for name, change, user_list, machine_answered, user_answered, lines in cases:
            with self.subTest(name):
                for entry in os.listdir(self.machine_folder):
                    os.remove(os.path.join(self.machine_folder, entry))
                os.chmod(self.machine_folder, 0o755)
                self.write(self.machine_list, MACHINE_PAGE + b"\n")
                os.chmod(self.machine_list, 0o644)
                if change:
                    change()
                if os.path.exists(self.target.allowed_origins_path()):
                    os.remove(self.target.allowed_origins_path())
                if user_list:
                    self.target.write_allowed_origins(USER_PAGE + b"\n")
                self.serve()
                for line in lines:
                    self.wait_for_log(0, line)
                self.assertEqual(self.answered(MACHINE_PAGE), machine_answered)
                self.assertEqual(self.answered(USER_PAGE), user_answered)
                # One line of the lists, no more: nothing of the user's list
                # when the machine-wide one decides or allows no page.
                found = [message for level, message in self.entries()
                         if level == 0 and message.startswith("Allowed origins: ")]
                self.assertEqual(found, lines)
                self.assertEqual(exchange(QUIT_WORD), REJECTION)
                self.assertEqual(self.target.exit_code(self.launcher), 0)
                os.remove(self.target.log_path())

    def test_under_wine_a_machine_wide_list_allows_no_page(self):
        if self.target.kind != "wine":
            self.skipTest("Wine's own case")
        # Wine shows the user as the owner of every file, so a machine-wide
        # list is never the administrators' alone there; its folder made by
        # an installer would be, on Windows.
        for user_list in (False, True):
            with self.subTest(user_list=user_list):
                self.write(self.machine_list, MACHINE_PAGE + b"\n")
                if user_list:
                    self.target.write_allowed_origins(USER_PAGE + b"\n")
                self.serve()
                self.assertFalse(self.answered(MACHINE_PAGE))
                self.assertFalse(self.answered(USER_PAGE))
                found = [message for level, message in self.entries()
                         if level == 0 and message.startswith("Allowed origins: ")]
                self.assertEqual(len(found), 1, found)
                prefix = "Allowed origins: %s not trusted (%s " % (self.machine_shown, self.machine_shown)
                self.assertTrue(found[0].startswith(prefix), found[0])
                self.assertTrue(found[0].endswith("), no page allowed; read again at most every 10 s"), found[0])
                self.assertEqual(exchange(QUIT_WORD), REJECTION)
                self.assertEqual(self.target.exit_code(self.launcher), 0)
                os.remove(self.target.log_path())

    def test_a_change_of_either_list_shows_within_ten_seconds(self):
        self.target.write_allowed_origins(USER_PAGE + b"\n")
        self.serve()
        user_listed = self.listed(1, self.user_shown)
        self.wait_for_log(0, user_listed)
        self.assertTrue(self.answered(USER_PAGE))
        times = []
        # The user's list changed.
        self.target.write_allowed_origins(b"https://user-2.example\n")
        times.append(self.seen_within(b"https://user-2.example", True, user_listed))
        self.assertFalse(self.answered(USER_PAGE))
        if self.target.kind == "linux":
            machine_listed = self.listed(1, self.machine_shown)
            # A machine-wide list appears, root's alone: it decides.
            self.write(self.machine_list, MACHINE_PAGE + b"\n")
            os.chmod(self.machine_list, 0o644)
            times.append(self.seen_within(MACHINE_PAGE, True, machine_listed))
            self.assertFalse(self.answered(b"https://user-2.example"))
            # Its group may now write it: no page.
            os.chmod(self.machine_list, 0o664)
            times.append(self.seen_within(MACHINE_PAGE, False, self.not_trusted(
                "%s is writable by group or others" % self.machine_shown)))
            # Root's alone again.
            os.chmod(self.machine_list, 0o644)
            times.append(self.seen_within(MACHINE_PAGE, True, machine_listed))
        else:
            # A machine-wide list appears; under Wine it is never trusted.
            self.write(self.machine_list, MACHINE_PAGE + b"\n")
            start = time.monotonic()
            while self.answered(b"https://user-2.example"):
                self.assertLess(time.monotonic() - start, SEEN_WITHIN, self.target.read_log())
                time.sleep(0.25)
            times.append(time.monotonic() - start)
            self.assertFalse(self.answered(MACHINE_PAGE))
        # It goes: the user's list decides again.
        os.remove(self.machine_list)
        times.append(self.seen_within(b"https://user-2.example", True, user_listed))
        # The user's list goes: every page.
        os.remove(self.target.allowed_origins_path())
        times.append(self.seen_within(b"https://any.example", True,
                                      "Allowed origins: no list at %s, every page allowed" % self.user_shown))
        print("changes seen after %s s" % ", ".join("%.1f" % seconds for seconds in times))


if __name__ == "__main__":
    unittest.main()

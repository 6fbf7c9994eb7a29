"""The Host header on the wire: a page on another name that was made to
resolve to 127.0.0.1 (DNS rebinding) sends that name and is refused before
anything is done for it; the launcher's own names, and requests without
Host, are served."""

import time
import unittest

from harness import REJECTION, LauncherTestCase, exchange, jsonp_answer

STATUS_BODY = (b'cb({"request-id":"1","secret-key":"","request-type": "getAppStatus",'
               b'"response":{"result":"Success","message":"NotRunning"}})')
REBINDING_ORIGIN = b"http://evil.example:5560"


def request(url, header_lines):
    return b"GET /" + url + b" HTTP/1.1\r\n" + header_lines + b"\r\n"


def assert_refused_unstarted(case, header_lines, shown):
    """A start request with these header lines gets the rejection, one log
    line naming the Host as shown, and starts nothing."""
    answer = exchange(request(b"startZanfiro?request-id=2&callback=cb&userid=u1", header_lines))
    case.assertEqual(answer, REJECTION)
    case.wait_for_log(0, "response: ")
    case.assert_log_sequence([(1, "[HTTPServer::handleRequest] host not allowed: " + shown), (0, "response: ")])
    # A start is logged before the answer: none was made.
    case.assertNotIn("exePath", case.target.read_log())
    time.sleep(0.3)
    case.assertEqual(case.target.fake_records(), [])


class HostTest(LauncherTestCase):

    def test_a_page_on_another_name_is_refused_and_starts_nothing(self):
        # Without a list every page origin is allowed: the Host alone refuses it.
        assert_refused_unstarted(self, b"Host: evil.example:5560\r\nOrigin: " + REBINDING_ORIGIN + b"\r\n",
                                      "evil.example:5560")

    def test_two_host_lines_are_refused_and_logged_as_received(self):
        assert_refused_unstarted(self, b"Host: 127.0.0.1:5560\r\nHost: evil.example:5560\r\n",
                                      "127.0.0.1:5560\\r\\nHost: evil.example:5560")

    def test_the_launchers_own_names_and_no_host_are_served(self):
        for header_lines in [b"Host: LOCALHOST:5560\r\n", b"Host: 127.0.0.1\r\n", b"Host: localhost\r\n", b""]:
            with self.subTest(header_lines=header_lines):
                self.assertEqual(exchange(request(b"getAppStatus?request-id=1&callback=cb", header_lines)),
                                 jsonp_answer(STATUS_BODY))
        self.assertNotIn("host not allowed", self.target.read_log())


class HostWithAllowedOriginsTest(LauncherTestCase):

    start_launcher = False

    def test_a_listed_origin_on_another_name_is_refused(self):
        self.target.write_allowed_origins(REBINDING_ORIGIN + b"\n")
        self.launcher = self.start_serving()
        assert_refused_unstarted(self, b"Host: evil.example:5560\r\nOrigin: " + REBINDING_ORIGIN + b"\r\n",
                                 "evil.example:5560")
        # The same page through the launcher's own name passes both checks.
        answer = exchange(request(b"getAppStatus?request-id=1&callback=cb",
                                  b"Host: 127.0.0.1:5560\r\nOrigin: " + REBINDING_ORIGIN + b"\r\n"))
        self.assertIn(b"Access-Control-Allow-Origin: " + REBINDING_ORIGIN, answer)


if __name__ == "__main__":
    unittest.main()

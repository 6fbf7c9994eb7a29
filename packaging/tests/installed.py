"""What the package tests share: the launcher's exact answer to a status
request on 127.0.0.1:5560 (through the black-box harness's helpers), and
failures that name what they found."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "blackbox"))

from harness import REJECTION, exchange, get, jsonp_answer, port_is_free, wait_until as wait_for  # noqa: E402,F401

STATUS_URL = "getAppStatus?request-id=17&callback=cb1"
STATUS_ANSWER = jsonp_answer(b'cb1({"request-id":"17","secret-key":"","request-type": "getAppStatus",'
                             b'"response":{"result":"Success","message":"NotRunning"}})')
assert len(STATUS_ANSWER) == 197


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def ask_status(timeout=2.0, origin=None):
    """The whole answer to one status request (from a page of origin, bytes,
    when given), or None when nothing serves."""
    try:
        return exchange(get(STATUS_URL, b"Origin: " + origin + b"\r\n" if origin else b""), timeout)
    except OSError:
        return None


def wait_for_status_answer(timeout):
    """Waits until the port answers; fails unless it is the exact answer."""
    answer = wait_for(ask_status, timeout, interval=0.1)
    if answer is None:
        fail("nothing answered on 127.0.0.1:5560 within %d s" % timeout)
    if answer != STATUS_ANSWER:
        fail("the status answer is %d bytes, not the expected %d: %r" % (len(answer), len(STATUS_ANSWER), answer))


def run_test(main):
    """Runs a test's main: its exit code, or 1 with the failure on standard error."""
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        sys.exit(1)

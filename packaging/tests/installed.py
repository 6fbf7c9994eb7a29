"""What the package tests share: the launcher's exact answer to a status
request, asked on 127.0.0.1:5560, and a failure that names what it found."""

import socket
import time

STATUS_REQUEST = b"GET /getAppStatus?request-id=17&callback=cb1 HTTP/1.1\r\nHost: 127.0.0.1:5560\r\n\r\n"
_BODY = (b'cb1({"request-id":"17","secret-key":"","request-type": "getAppStatus",'
         b'"response":{"result":"Success","message":"NotRunning"}})')
STATUS_ANSWER = (b"HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: %d\r\n\r\n%s"
                 % (len(_BODY), _BODY))
assert len(STATUS_ANSWER) == 197


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def ask_status(timeout=2.0):
    """The whole answer to one status request, or None when nothing serves."""
    try:
        with socket.create_connection(("127.0.0.1", 5560), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(STATUS_REQUEST)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)
    except OSError:
        return None


def wait_for(predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def wait_for_status_answer(timeout):
    """Waits until the port answers; fails unless it is the exact answer."""
    answer = wait_for(ask_status, timeout)
    if answer is None:
        fail("nothing answered on 127.0.0.1:5560 within %d s" % timeout)
    if answer != STATUS_ANSWER:
        fail("the status answer is %d bytes, not the expected %d: %r" % (len(answer), len(STATUS_ANSWER), answer))


def port_is_free():
    with socket.socket() as s:
        # The launcher's closed connections may linger in TIME_WAIT.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", 5560))
            return True
        except OSError:
            return False

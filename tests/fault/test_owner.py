"""Two users on one machine: the launcher serves the programs of its own user
only. A throw-away user (made here, removed at the end) connects through
setpriv; the launcher runs as the test's own user. Needs root, useradd,
userdel and setpriv; skipped without them. About 15 s."""

import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import uuid

from harness import (EXCHANGE_TIMEOUT, EXIT_TIMEOUT, QUIT_WORD, get, log_entries, make_target, read_to_end,
                     wait_until)
from fault_support import FaultTestCase, status_answer, status_request

FORBIDDEN = b"HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
HELD = "port 5560 is held by the launcher of another user"
CHECK_OFF = "xxx: peer owner check unavailable, every local user is served: netlink socket: Permission denied"
START_REQUEST = get("startZanfiro?request-id=5&callback=cb&userid=intruder")

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else None

# Connects count times (over IPv4, or over IPv6 to ::ffff:127.0.0.1), sends
# the request, reads until the launcher closes; prints per connection its
# own port, the answer and whether it ended in a reset.
CLIENT = r"""
import json, socket, sys
mapped, request, count = sys.argv[1] == "mapped", bytes.fromhex(sys.argv[2]), int(sys.argv[3])
results = []
for _ in range(count):
    s = socket.socket(socket.AF_INET6 if mapped else socket.AF_INET)
    s.settimeout(%(timeout)s)
    s.connect(("::ffff:127.0.0.1" if mapped else "127.0.0.1", 5560))
    port = s.getsockname()[1]
    s.sendall(request)
    answer, reset = b"", False
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            reset = True
            break
        if not chunk:
            break
        answer += chunk
    s.close()
    results.append({"port": port, "answer": answer.hex(), "reset": reset})
print(json.dumps(results))
""" % {"timeout": EXCHANGE_TIMEOUT}


class OtherUser:
    """A throw-away system user with a group of its own and a home folder
    it owns."""

    def __init__(self):
        self.name = "zwl-" + uuid.uuid4().hex[:12]
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        self.name], check=True, stdin=subprocess.DEVNULL, timeout=30)
        try:
            self.uid = int(subprocess.run(["id", "-u", self.name], check=True, capture_output=True,
                                          timeout=10).stdout)
            self.gid = int(subprocess.run(["id", "-g", self.name], check=True, capture_output=True,
                                          timeout=10).stdout)
        except Exception:
            self.remove()
            raise

    def remove(self):
        # The tests have ended every process of the user by then (each by
        # its own id), so userdel does not refuse.
        subprocess.run(["userdel", self.name], stdin=subprocess.DEVNULL, timeout=30)

    def command(self, *arguments):
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups", *arguments]


def connect_as(user, request, count=1, mapped=False):
    """The results of CLIENT, run as user (None: the test's own user)."""
    command = [PYTHON, "-c", CLIENT, "mapped" if mapped else "ipv4", request.hex(), str(count)]
    if user:
        command = user.command(*command)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=EXCHANGE_TIMEOUT * (count + 1))
    if done.returncode != 0:
        raise AssertionError("client failed: %s" % done.stderr.decode("utf-8", "replace"))
    results = json.loads(done.stdout)
    for result in results:
        result["answer"] = bytes.fromhex(result["answer"])
    return results


def refused_line(port, uid):
    return (1, "xxx: connection from 127.0.0.1:%d refused: uid %d, not the launcher's uid %d"
            % (port, uid, os.geteuid()))


class OwnerTestCase(FaultTestCase):

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("making a throw-away user needs root")
        for tool in ("useradd", "userdel", "setpriv"):
            if not shutil.which(tool):
                raise unittest.SkipTest("%s is missing" % tool)
        if not PYTHON:
            raise unittest.SkipTest("/usr/bin/python3 is missing")
        cls.other = OtherUser()
        cls.addClassCleanup(cls.other.remove)

    def assert_nothing_started(self):
        # Every connection before this one has been dealt with once it is
        # answered: the launcher serves one connection after the other.
        self.assertEqual(connect_as(None, status_request(9))[0]["answer"], status_answer(9))
        self.assertEqual(self.target.fake_records(), [])


class ProgramsOfAnotherUserTest(OwnerTestCase):

    def test_are_refused_with_the_403_unread_and_nothing_started(self):
        # Many in a row, so a reset racing the answer would show.
        results = connect_as(self.other, START_REQUEST, count=50)
        for result in results:
            self.assertEqual(result["answer"], FORBIDDEN)
        self.assertEqual([r["port"] for r in results if r["reset"]], [], "refused clients that got a reset")
        # The quit word too: another user cannot stop the launcher.
        quit = connect_as(self.other, QUIT_WORD)[0]
        self.assertEqual(quit["answer"], FORBIDDEN)
        self.assert_nothing_started()
        self.assertIsNone(self.launcher.poll(), "the launcher has ended")

        entries = self.entries()
        for result in results + [quit]:
            self.assertEqual(entries.count(refused_line(result["port"], self.other.uid)), 1,
                             self.target.read_log())
        log = self.target.read_log()
        self.assertNotIn("intruder", log, "what a refused client sent is never read")
        self.assertNotIn("quit received", log)

    def test_of_the_own_user_are_served_over_ipv4_and_mapped_ipv6(self):
        for mapped in (False, True):
            with self.subTest(mapped=mapped):
                result = connect_as(None, status_request(3), mapped=mapped)[0]
                self.assertEqual(result["answer"], status_answer(3))
        self.assertNotIn("refused", self.target.read_log())


class PeerGoneBeforeTheAcceptTest(OwnerTestCase):

    def test_request_of_a_peer_gone_is_not_acted_on(self):
        # The launcher is frozen while the client connects, sends and goes
        # away, with a close or a reset: when it accepts, nobody owns the
        # other end any more.
        ports = []
        self.target.pause(self.launcher)
        try:
            for reset in (False, True):
                s = socket.create_connection(("127.0.0.1", 5560), timeout=EXCHANGE_TIMEOUT)
                ports.append(s.getsockname()[1])
                s.sendall(START_REQUEST)
                if reset:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
            time.sleep(0.2)
        finally:
            self.target.resume(self.launcher)
        self.assert_nothing_started()
        prefix = "xxx: connection from 127.0.0.1:%d refused: uid unknown (peer gone"
        suffix = "), not the launcher's uid %d" % os.geteuid()
        for port in ports:
            found = [message for level, message in self.entries()
                     if level == 1 and message.startswith(prefix % port) and message.endswith(suffix)]
            self.assertEqual(len(found), 1, self.target.read_log())


class LauncherOfAnotherUserTest(OwnerTestCase):

    def other_users_target(self):
        """A home of the other user's own, which it may write."""
        root = tempfile.mkdtemp(prefix="zwl-other-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        target = make_target(root)
        for folder, _, _ in os.walk(root):
            os.chown(folder, self.other.uid, self.other.gid)
        target.command = lambda arguments: self.other.command(target.binary, *arguments)
        self.addCleanup(target.stop_all)
        return target

    def test_ends_with_one_at_once_and_its_stop_command_too(self):
        other = self.other_users_target()
        for arguments in ((), ("-kill",)):
            with self.subTest(arguments=arguments):
                started = time.monotonic()
                code = other.exit_code(other.start(*arguments))
                took = time.monotonic() - started
                # Bound for a slow machine; binding and its retries would take 60 s.
                self.assertEqual(code, 1, other.read_log())
                self.assertLess(took, EXIT_TIMEOUT)
                print("%s as another user ended with %d after %.3f s" % (arguments or "start", code, took))
        # Nothing rotated, nothing bound: the one line, once per run.
        self.assertEqual(log_entries(other.read_log()), [(0, HELD), (0, HELD)])
        self.assertEqual(sorted(os.listdir(other.log_folder())), ["zanfiroWebLauncher.log"])
        # The serving launcher refused both and still serves.
        self.assertEqual(sum(1 for level, message in self.entries()
                             if level == 1 and message.endswith(
                                 "refused: uid %d, not the launcher's uid %d" % (self.other.uid, os.geteuid()))),
                         2, self.target.read_log())
        self.assert_serving()


class CheckUnavailableTest(OwnerTestCase):

    start_launcher = False

    def test_without_netlink_everyone_is_served_and_it_is_said_once(self):
        wrapper = os.environ.get("ZWL_NO_NETLINK")
        if not wrapper:
            self.skipTest("ZWL_NO_NETLINK names no sandbox wrapper")
        binary = self.target.binary
        self.target.command = lambda arguments: [wrapper, binary, *arguments]
        self.launcher = self.start_serving()

        self.assertEqual(connect_as(None, status_request(1))[0]["answer"], status_answer(1))
        self.assertEqual(connect_as(self.other, status_request(2))[0]["answer"], status_answer(2))
        self.assertEqual(connect_as(None, status_request(3), mapped=True)[0]["answer"], status_answer(3))
        self.assertEqual(self.entries().count((1, CHECK_OFF)), 1, self.target.read_log())


if __name__ == "__main__":
    unittest.main()

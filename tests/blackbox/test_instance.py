"""The launcher as a process: the stop command, one instance at a time, the
log rotation at a serving start, and the end on a stop signal, which lets the
request in hand finish."""

import os
import random
import select
import signal
import time
import unittest

from harness import (BANNER_VERSION_LINE, LauncherTestCase, PortHolder, connect, exchange, get, log_entries,
                     port_is_free, read_to_end, wait_until, EXCHANGE_TIMEOUT, START_TIMEOUT)

BANNER = [
    (0, "-" * 53),
    (0, BANNER_VERSION_LINE),
]
STATUS_REQUEST = get("getAppStatus?request-id=1&callback=cb")


def read(path):
    """A log file as text with "\\n" line ends (the Windows build writes CR LF)."""
    with open(path, "rb") as f:
        return f.read().decode("latin-1").replace("\r\n", "\n")


def serve_again(case):
    """Starts a new serving launcher after the previous one ended. The old log
    goes first, so the wait for "listening" cannot be met by its lines."""
    try:
        os.remove(case.target.log_path())
    except FileNotFoundError:
        pass
    return case.start_serving()


class StopCommandTest(LauncherTestCase):

    def test_kill_stops_the_serving_instance(self):
        for arguments in [("-kill",), ("first", "-kill", "--kill", "-kill")]:
            with self.subTest(arguments=arguments):
                if self.launcher is None:
                    self.launcher = serve_again(self)
                stopper = self.target.start(*arguments)
                self.assertEqual(self.target.exit_code(stopper), 0)
                self.assertEqual(self.target.exit_code(self.launcher), 0)
                self.assertTrue(port_is_free())
                self.assertIn("  [HTTPServer::handleRequest] quit received!\n", self.target.read_log())
                self.launcher = None

    def test_launchers_stopped_right_after_they_listen_end_with_0(self):
        # The main thread waits for the server's thread to end before the
        # process ends. Before, under Wine, a launcher stopped 0 to 0.2 s
        # after it listened was now and then ended by SIGKILL (7 of 145).
        # ZWL_STOPS sets how many (20 here; a run of 200 by hand).
        count = int(os.environ.get("ZWL_STOPS", "20"))
        codes = {}
        for n in range(count):
            if self.launcher is None:
                self.launcher = serve_again(self)
            time.sleep(random.uniform(0, 0.2))
            stopper = self.target.start("-kill")
            self.assertEqual(self.target.exit_code(stopper), 0, "-kill %d" % n)
            code = self.target.exit_code(self.launcher)
            codes[code] = codes.get(code, 0) + 1
            self.launcher = None
        self.assertEqual(codes, {0: count})

    def test_near_misses_of_kill_only_probe(self):
        log_before = self.target.read_log()
        for argument in ["-KILL", "--kill", "/kill", "-kill=1", "kill"]:
            with self.subTest(argument=argument):
                second = self.target.start(argument)
                self.assertEqual(self.target.exit_code(second), 0)
        self.assertIsNone(self.launcher.poll())
        self.assertEqual(exchange(STATUS_REQUEST)[:15], b"HTTP/1.1 200 OK")
        added = log_entries(self.target.read_log()[len(log_before):])
        self.assertEqual(added.count((0, "Laucher already started")), 5, self.target.read_log())
        self.assertNotIn((0, "[HTTPServer::handleRequest] quit received!"), added)


class KillWithNothingServingTest(LauncherTestCase):

    start_launcher = False

    def test_connect_error_exit_code_minus_one_and_no_rotation(self):
        os.makedirs(self.target.log_folder())
        with open(self.target.log_path(), "w") as f:
            f.write("earlier line\n")
        stopper = self.target.start("-kill")
        self.assertEqual(self.target.exit_code(stopper), -1)
        self.assertEqual(stopper.returncode, 255)
        self.assertEqual(log_entries(self.target.read_log()), [(0, "earlier line"), (0, "connect error")])
        self.assertEqual(sorted(os.listdir(self.target.log_folder())), ["zanfiroWebLauncher.log"])
        self.assertTrue(port_is_free())


class SecondInstanceTest(LauncherTestCase):

    def test_second_start_logs_and_leaves_the_first_serving(self):
        folder_before = sorted(os.listdir(self.target.log_folder()))
        second = self.target.start()
        self.assertEqual(self.target.exit_code(second), 0)
        if self.target.APPENDS_WHOLE_LINES:
            self.wait_for_log(0, "Laucher already started")
        else:
            # The second instance writes its line while the first logs the
            # probe's answer and disconnection: where appends are not one
            # step, the other's line may overwrite its start, never its end.
            self.assertTrue(wait_until(lambda: "already started\n" in self.target.read_log(), EXCHANGE_TIMEOUT),
                            self.target.read_log())
        # No rotation: the banner of the first instance still opens the log.
        self.assertEqual(self.entries()[:2], BANNER)
        self.assertEqual(sorted(os.listdir(self.target.log_folder())), folder_before)
        self.assertIsNone(self.launcher.poll())
        self.assertEqual(exchange(STATUS_REQUEST)[:15], b"HTTP/1.1 200 OK")


class RotationAtStartTest(LauncherTestCase):

    start_launcher = False

    def write_logs(self, suffixes):
        os.makedirs(self.target.log_folder(), exist_ok=True)
        for suffix in suffixes:
            with open(self.target.log_path() + suffix, "w") as f:
                f.write("content of log%s\n" % suffix)

    def test_full_chain_shifts_by_one_and_drops_the_oldest(self):
        self.write_logs(["", ".1", ".2", ".3", ".4"])
        self.launcher = self.start_serving()
        path = self.target.log_path()
        # The probe found nobody; its line closes the old log, now ".1".
        self.assertEqual(log_entries(read(path + ".1")), [(0, "content of log"), (0, "connect error")])
        self.assertEqual(read(path + ".2"), "content of log.1\n")
        self.assertEqual(read(path + ".3"), "content of log.2\n")
        self.assertEqual(read(path + ".4"), "content of log.3\n")
        self.assertEqual(self.entries()[:2], BANNER)
        self.assertEqual(len(os.listdir(self.target.log_folder())), 5)

    def test_gap_in_the_chain_moves_up_one_place(self):
        self.write_logs(["", ".1", ".3"])
        self.launcher = self.start_serving()
        path = self.target.log_path()
        self.assertEqual(log_entries(read(path + ".1")), [(0, "content of log"), (0, "connect error")])
        self.assertEqual(read(path + ".2"), "content of log.1\n")
        self.assertFalse(os.path.exists(path + ".3"))
        self.assertEqual(read(path + ".4"), "content of log.3\n")
        self.assertEqual(self.entries()[:2], BANNER)

    def test_first_start_has_no_copies(self):
        self.launcher = self.start_serving()
        self.assertEqual(self.entries()[:2], BANNER)
        self.assertEqual(log_entries(read(self.target.log_path() + ".1")), [(0, "connect error")])
        self.assertEqual(sorted(os.listdir(self.target.log_folder())),
                         ["zanfiroWebLauncher.log", "zanfiroWebLauncher.log.1"])


class StopSignalTest(LauncherTestCase):

    start_launcher = False

    def test_stop_signals_end_the_server_cleanly(self):
        if self.target.kind != "linux":
            self.skipTest("stop signals are the POSIX build's quit request; the Windows build quits on a "
                          "thread quit message, tested in tests/wine")
        # SIGTERM from a service manager, Ctrl-C (SIGINT to the terminal's
        # process group) and SIGHUP from a closed terminal.
        for number, to_group in [(signal.SIGTERM, False), (signal.SIGINT, True), (signal.SIGHUP, False)]:
            with self.subTest(signal=number.name):
                self.launcher = serve_again(self)
                self.assertEqual(exchange(STATUS_REQUEST)[:15], b"HTTP/1.1 200 OK")
                if to_group:
                    os.killpg(self.launcher.pid, number)
                else:
                    os.kill(self.launcher.pid, number)
                self.assertEqual(self.target.exit_code(self.launcher), 0)
                self.assertTrue(self.target.read_log().endswith("] Server: STOP?!.\n\n\n"),
                                self.target.read_log()[-200:])
                self.assertEqual(self.entries()[-3:], [(0, "Server: STOP?!."), (None, ""), (None, "")])
                self.assertTrue(wait_until(port_is_free, 5))


class StopWhileServingTest(LauncherTestCase):
    """A stop from outside is taken between requests: the request in hand is
    answered whole, the log ends with the stop's line, the code is 0."""

    start_launcher = False

    def setUp(self):
        super().setUp()
        if self.target.kind != "linux":
            self.skipTest("stop signals are the POSIX build's stop request; the Windows build's session end "
                          "is tested in tests/wine")

    def test_request_in_hand_is_answered_before_the_stop(self):
        # The log is swapped for a FIFO with no reader: the server's next log
        # line, the start of the desktop program for the request, holds it
        # in the middle of that request until the test reads the FIFO.
        for number, to_group in [(signal.SIGTERM, False), (signal.SIGINT, True)]:
            with self.subTest(signal=number.name):
                self.launcher = serve_again(self)
                client = connect()
                self.addCleanup(client.close)
                port = client.getsockname()[1]
                self.wait_for_log(0, "Conn. 127.0.0.1:%d" % port)
                os.remove(self.target.log_path())
                os.mkfifo(self.target.log_path())
                client.sendall(get("startZanfiro?request-id=5&callback=cb&userid=u5"))
                time.sleep(0.5)  # the server reads it, and waits to log its start
                if to_group:
                    os.killpg(self.launcher.pid, number)
                else:
                    os.kill(self.launcher.pid, number)
                time.sleep(0.5)  # the stop is taken, and waits for the server
                lines = drain_fifo(self.target.log_path(), self.launcher)
                answer = read_to_end(client)
                os.remove(self.target.log_path())
                self.assertEqual(self.target.exit_code(self.launcher), 0)
                self.assertEqual(answer[:15], b"HTTP/1.1 200 OK", answer)
                self.assertTrue(answer.endswith(b'"message":"StartingZanfiro"}})'), answer)
                messages = [message for _, message in log_entries(lines)]
                self.assertEqual(messages[0], "exePath: %s-w=u5" % self.target.expected_exe_path(), lines)
                self.assertEqual(messages[-3:], ["Server: STOP?!.", "", ""], lines)
                self.assertIn("Disc. 127.0.0.1:%d" % port, messages, lines)
                self.assertLess(messages.index("Disc. 127.0.0.1:%d" % port), messages.index("Server: STOP?!."))
                self.assertTrue(wait_until(port_is_free, 5))
                self.launcher = None

    def test_full_table_hears_the_stop(self):
        self.launcher = serve_again(self)
        clients = [connect() for _ in range(63)]
        for client in clients:
            self.addCleanup(client.close)
        self.wait_for_log(0, "Conn. 127.0.0.1:%d" % clients[-1].getsockname()[1])
        began = time.monotonic()
        os.kill(self.launcher.pid, signal.SIGTERM)
        self.assertEqual(self.target.exit_code(self.launcher), 0)
        self.assertLess(time.monotonic() - began, 1.0)
        self.assertEqual(self.entries()[-3:], [(0, "Server: STOP?!."), (None, ""), (None, "")])
        # Every client was closed by the server, unanswered.
        for client in clients:
            self.assertEqual(read_to_end(client), b"")

    def test_stop_during_the_bind_retries_ends_the_start_within_a_second(self):
        holder = PortHolder()
        self.addCleanup(holder.stop)
        self.launcher = self.target.start()
        self.assertTrue(wait_until(lambda: "bind error" in self.target.read_log(), START_TIMEOUT),
                        self.target.read_log())
        began = time.monotonic()
        os.kill(self.launcher.pid, signal.SIGTERM)
        self.assertEqual(self.target.exit_code(self.launcher), 0)
        self.assertLess(time.monotonic() - began, 1.0)
        entries = self.entries()
        self.assertEqual(entries[-3:], [(0, "Server: STOP?!."), (None, ""), (None, "")])
        self.assertNotIn((0, "xxx: error on bind. STOP"), entries)
        self.assertNotIn((0, "<<<< Uscita forzata [esci()] >>>>"), entries)


def drain_fifo(path, process, timeout=10):
    """Everything the launcher writes to the FIFO at path until it ends. The
    test keeps a write end of its own open, so the lines' own opens and
    closes never look like the end."""
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    keeper = os.open(path, os.O_WRONLY)
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ended = process.poll() is not None
            ready, _, _ = select.select([reader], [], [], 0.1)
            if ready:
                data += os.read(reader, 65536)
            elif ended:
                break
    finally:
        os.close(keeper)
        os.close(reader)
    return data.decode("latin-1")


class SilentListenerTest(LauncherTestCase):
    """Something holds the port, takes connections and never answers: the
    launcher gives up on it after its time limit instead of hanging."""

    start_launcher = False

    def setUp(self):
        super().setUp()
        self.listener = PortHolder()
        self.addCleanup(self.listener.stop)

    def test_kill_gives_up_with_recv_error(self):
        began = time.monotonic()
        stopper = self.target.start("-kill")
        code = self.target.exit_code(stopper, timeout=15)
        elapsed = time.monotonic() - began
        self.assertEqual(code, -1)
        self.assertEqual(log_entries(self.target.read_log()), [(0, "recv error")])
        # It did wait for an answer, and not for ever.
        self.assertGreater(elapsed, 1.0)
        self.assertLess(elapsed, 12.0)

    def test_probe_gives_up_and_the_start_goes_on(self):
        began = time.monotonic()
        process = self.target.start()
        copy = self.target.log_path() + ".1"
        rotated = wait_until(lambda: os.path.exists(copy), START_TIMEOUT)
        elapsed = time.monotonic() - began
        self.assertTrue(rotated, self.target.read_log())
        self.assertEqual(log_entries(read(copy)), [(0, "recv error")])
        self.assertGreater(elapsed, 1.0)
        self.assertLess(elapsed, 12.0)
        # It carries on as the server; the port is taken, so it keeps trying.
        self.assertTrue(wait_until(lambda: self.entries()[:2] == BANNER, 5), self.target.read_log())
        self.assertIsNone(process.poll())


if __name__ == "__main__":
    unittest.main()

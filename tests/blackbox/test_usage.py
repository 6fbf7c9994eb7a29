"""zanfiroWebLauncher --help and --version, as a person types them: the
answer on the standard output (a pipe here), exit code 0, and nothing else:
no log written, no port probed or taken, a serving launcher not asked. The
same cases run against the Linux binary and the .exe under Wine, whose
program has no console and writes to the pipe its parent gave it."""

import fcntl
import os
import subprocess

from harness import BANNER_VERSION_LINE, EXIT_TIMEOUT, LauncherTestCase, port_is_free

VERSION = os.environ.get("ZWL_VERSION", "")
VERSION_DATE = os.environ.get("ZWL_VERSION_DATE", "")


class UsageTest(LauncherTestCase):

    start_launcher = False

    def ask(self, *arguments):
        """Runs the launcher with the arguments; its exit code and what it
        printed, with "\\n" line ends."""
        process = self.target.start(*arguments, stdout=subprocess.PIPE)
        try:
            output, _ = process.communicate(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end within %s s" % (" ".join(arguments), EXIT_TIMEOUT))
        return self.target.exit_code(process), output.decode("utf-8").replace("\r\n", "\n")

    def test_help_and_version_answer_on_the_output_and_touch_nothing(self):
        self.assertTrue(port_is_free())
        code, version = self.ask("--version")
        self.assertEqual((code, version), (0, "zanfiroWebLauncher %s (%s)\n" % (VERSION, VERSION_DATE)))
        code, usage = self.ask("--help")
        self.assertEqual(code, 0, usage)
        lines = usage.split("\n")
        self.assertEqual(lines[0], "Usage: zanfiroWebLauncher [-kill]")
        for line in ("       zanfiroWebLauncher --open-url LINK",
                     "  -kill            stop the launcher that serves",
                     "  log               " + self.target.expected_log_path(),
                     "  desktop program   " + self.target.expected_exe_path()):
            self.assertIn(line, lines, usage)
        self.assertEqual("The manual page says more: man zanfiroWebLauncher" in lines,
                         self.target.kind == "linux", usage)
        # Neither wrote a log, made its folder or took the port.
        self.assertFalse(os.path.exists(os.path.dirname(self.target.log_folder())))
        self.assertTrue(port_is_free())

    def test_the_answer_waits_for_an_output_that_is_full_for_now(self):
        # A pipe that holds a page already and takes no more until its
        # reader reads, as a pager's may: the answer waits, and comes whole.
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(writer, False)
        filled = 0
        try:
            while True:
                filled += os.write(writer, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, True)
        process = self.target.start("--version", stdout=writer)
        os.close(writer)
        chunks = []
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            chunks.append(chunk)
        self.assertEqual(self.target.exit_code(process), 0)
        output = b"".join(chunks)
        self.assertEqual(output[:filled], b"x" * filled)
        self.assertEqual(output[filled:].decode("utf-8").replace("\r\n", "\n"),
                         "zanfiroWebLauncher %s (%s)\n" % (VERSION, VERSION_DATE))

    def test_a_serving_launcher_is_not_asked(self):
        launcher = self.start_serving()
        before = len(self.entries())
        for argument in ("--help", "--version"):
            code, output = self.ask(argument)
            self.assertEqual(code, 0, output)
        # No request reached the server: no probe, no quit word.
        self.assertEqual(self.requests_heard_since(before), [], self.target.read_log())
        self.assertIsNone(launcher.poll())
        self.assertIn((0, BANNER_VERSION_LINE), self.entries())

    def test_beside_another_argument_help_is_no_question(self):
        # "--help -kill" is the stop command as before: it stops the launcher.
        launcher = self.start_serving()
        code, output = self.ask("--help", "-kill")
        self.assertEqual((code, output), (0, ""))
        self.assertIsNotNone(self.target.exit_code(launcher), "the serving launcher did not stop")

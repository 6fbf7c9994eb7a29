"""What only the Windows build has: its file (a GUI program needing no DLL
beside the system's), its version resource, the quit message of its main
thread and the end of the session, CR LF log lines, and the command line the shell gives the desktop
program. Runs the .exe under Wine through the black-box harness."""

import os
import pty
import struct
import subprocess
import threading
import unittest

from harness import (BANNER_VERSION_LINE, EXIT_TIMEOUT, LauncherTestCase, exchange, get, jsonp_answer, log_entries, port_is_free,
                     wait_until)

TOOL = os.environ.get("ZWL_WINE_TOOL", "")
# The version as the build has it: the version resource's four-part one adds ".0".
VERSION = os.environ.get("ZWL_VERSION", "")

# DLLs every Windows installation has (bcrypt.dll, CNG, since Vista: the
# start links' signatures); anything else (the compiler's libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) would have to ship beside the .exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "ws2_32.dll", "advapi32.dll",
               "ntdll.dll", "gdi32.dll", "ole32.dll", "shlwapi.dll", "bcrypt.dll"}


def pe_subsystem_and_imports(path):
    """The optional header's subsystem and the names of the imported DLLs."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, header + 6)
    optional = header + 24
    magic, = struct.unpack_from("<H", data, optional)
    subsystem, = struct.unpack_from("<H", data, optional + 68)
    directories = optional + (112 if magic == 0x20B else 96)
    import_rva, _ = struct.unpack_from("<II", data, directories + 8)

    table = optional + optional_size
    spans = []
    for i in range(sections):
        virtual_size, address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((address, max(virtual_size, raw_size), raw_pointer))

    def offset(rva):
        for address, size, raw_pointer in spans:
            if address <= rva < address + size:
                return raw_pointer + rva - address
        raise ValueError("address %#x outside every section" % rva)

    names = []
    entry = offset(import_rva)
    while True:
        fields = struct.unpack_from("<IIIII", data, entry)
        if not any(fields):
            break
        start = offset(fields[3])
        names.append(data[start:data.index(b"\0", start)].decode("ascii"))
        entry += 20
    return subsystem, names


def windows_path(unix_path):
    """The path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


class ExecutableTest(unittest.TestCase):

    def test_gui_program_needing_only_system_dlls(self):
        subsystem, imports = pe_subsystem_and_imports(os.environ["ZWL_BINARY"])
        self.assertEqual(subsystem, 2, "not a program of the graphical subsystem (2)")
        self.assertIn("ws2_32.dll", [name.lower() for name in imports])
        self.assertEqual([name for name in imports if name.lower() not in SYSTEM_DLLS], [])

    def test_version_resource(self):
        prefix = os.environ["ZWL_WINEPREFIX"]
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="winemenubuilder.exe=d",
                   HOME=prefix + ".home")
        result = subprocess.run([os.environ.get("ZWL_WINE", "wine"), TOOL, "version",
                                 windows_path(os.environ["ZWL_BINARY"])],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        items = dict(line.split("=", 1) for line in result.stdout.decode().splitlines() if "=" in line)
        self.assertEqual(items.get("fixed.FileVersion"), VERSION + ".0")
        self.assertEqual(items.get("fixed.ProductVersion"), VERSION + ".0")
        languages = {key.split(".")[0] for key in items if not key.startswith("fixed.")}
        self.assertEqual(len(languages), 1, items)
        language = languages.pop()
        expected = {
            "FileDescription": "zanfiro web launcher",
            "InternalName": "zanfiroWebLauncher",
            "ProductName": "zanfiro",
            "FileVersion": VERSION + ".0",
            "ProductVersion": VERSION + ".0",
        }
        for name, value in expected.items():
            self.assertEqual(items.get(language + "." + name), value, name)


class WindowsLauncherTest(LauncherTestCase):

    def run_tool(self, *arguments):
        return self.target.wine_command(self.target.wine, TOOL, *arguments, timeout=60)

    def test_quit_message_ends_the_process_with_its_word_parameter(self):
        # Posted from another process, as only something outside the
        # launcher can; the main thread's message loop takes it.
        posted = wait_until(lambda: self.run_tool("quit", "7").returncode == 0, 10, interval=0.5)
        self.assertTrue(posted, "no quit message could be posted to the launcher")
        self.assertEqual(self.target.exit_code(self.launcher), 7)
        entries = self.entries()
        self.assertEqual(entries[-3:], [(0, "Server: STOP?!."), (None, ""), (None, "")])
        self.assertTrue(wait_until(port_is_free, EXIT_TIMEOUT))

    def test_log_lines_end_in_cr_lf(self):
        exchange(get("getAppStatus?request-id=1&callback=cb"))
        self.wait_for_log(0, "response: " + 'cb({"request-id":"1","secret-key":"","request-type": "getAppStatus",'
                          '"response":{"result":"Success","message":"NotRunning"}})')
        with open(self.target.log_path(), "rb") as f:
            raw = f.read()
        self.assertGreater(raw.count(b"\n"), 5)
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"), raw)
        self.assertEqual(raw.count(b"\r"), raw.count(b"\r\n"), raw)
        self.assertEqual(log_entries(raw.decode("latin-1").replace("\r\n", "\n"))[:2],
                         [(0, "-" * 53), (0, BANNER_VERSION_LINE)])

    def test_desktop_program_command_line(self):
        # user id -> what the shell must hand over after the program's path.
        # An ordinary id goes unquoted; one with blanks, tabs or quotes is
        # quoted so that both the C runtime and CommandLineToArgvW give it
        # back as the one argument "-w=" + id.
        program = self.target.expected_exe_path()
        cases = [
            ("42", "-w=42"),
            ('a b"c\\', '"-w=a b\\"c\\\\"'),
            ('x\\" -kill\t"y', '"-w=x\\\\\\" -kill\t\\"y"'),
        ]
        for number, (user, parameter) in enumerate(cases):
            with self.subTest(user=user):
                if number:
                    # One start per three clock seconds.
                    wait_until(lambda: False, 3.2)
                answer = exchange(get("startZanfiro?request-id=%d&callback=cb&userid=%s" % (number, user)))
                self.assertIn(b'"message":"StartingZanfiro"', answer)
                records = wait_until(lambda: len(self.target.fake_records()) > number and self.target.fake_records(),
                                     10)
                self.assertTrue(records, "the fake program recorded nothing; log:\n" + self.target.read_log())
                record = records[-1]
                self.assertEqual(record.argv, [program, "-w=" + user])
                self.assertEqual(record.split_argv, [program, "-w=" + user])
                self.assertEqual(record.command_line, '"%s" %s' % (program, parameter))
                self.assertEqual(record.cwd, self.target.expected_working_directory())

    def test_full_width_kill_is_not_the_stop_argument(self):
        # Converted lossily to the ANSI code page, U+FF0D U+FF4B U+FF49
        # U+FF4C U+FF4C could read as "-kill".
        second = self.target.start("\uff0d\uff4b\uff49\uff4c\uff4c")
        self.assertEqual(self.target.exit_code(second), 0)
        self.wait_for_log(0, "Laucher already started")
        self.assertIsNone(self.launcher.poll())
        self.assertEqual(exchange(get("getAppStatus?request-id=5&callback=cb")).count(b"NotRunning"), 1)


if __name__ == "__main__":
    unittest.main()


class SessionEndTest(LauncherTestCase):
    """The end of the Windows session, as Wine ends it (wineboot -e -s) on a
    display of its own: the launcher's hidden window hears it, the server
    finishes, and the log ends with the stop's line before the process goes."""

    start_launcher = False

    def setUp(self):
        super().setUp()
        self.use_own_display()

    def use_own_display(self):
        """Starts Xvfb on a display number of its choosing and points Wine's
        programs at it for this test."""
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                                 "640x480x24"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(self.stop_xvfb, xvfb)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        self.assertTrue(number, "Xvfb gave no display number")
        previous = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = ":" + number
        self.addCleanup(self.restore_display, previous)

    @staticmethod
    def stop_xvfb(xvfb):
        xvfb.terminate()
        try:
            xvfb.wait(10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()

    @staticmethod
    def restore_display(previous):
        if previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = previous

    def test_session_end_lets_the_server_finish_and_log_its_stop(self):
        self.launcher = self.start_serving()
        self.assertEqual(exchange(get("getAppStatus?request-id=1&callback=cb"))[:15], b"HTTP/1.1 200 OK")
        ended = self.target.wine_command(self.target.wine, "wineboot", "-e", "-s", timeout=60)
        self.assertEqual(ended.returncode, 0)
        self.assertIsNotNone(self.target.exit_code(self.launcher), "the session ended, the launcher did not")
        entries = self.entries()
        self.assertEqual(entries[-3:], [(0, "Server: STOP?!."), (None, ""), (None, "")], self.target.read_log())
        self.assertTrue(wait_until(port_is_free, EXIT_TIMEOUT))


class ConsoleTest(LauncherTestCase):
    """--help and --version from a command prompt: the program has no
    console and, started as a prompt starts it, no standard handles either;
    the text goes to the console of the program that started it. wine_tool
    plays the prompt on a terminal (a console under Wine) and reads back
    what that console shows. Under Wine the program already shares that
    console (AttachConsole answers "already attached"); without a console
    above it, it shows nothing and still ends with 0."""

    start_launcher = False

    def run_as_prompt(self, mode, argument):
        """wine_tool <mode> <launcher> <argument>, its standard input and
        output a terminal; its report (the console's rows and "exit=<code>")
        comes on its standard error."""
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        command = [self.target.wine, TOOL, mode, windows_path(self.target.binary), argument]
        process = subprocess.Popen(command, env=self.target.environment(), stdin=terminal, stdout=terminal,
                                   stderr=subprocess.PIPE, start_new_session=True)
        self.target.processes.append(process)
        os.close(terminal)

        # Whatever the console writes on the terminal is read and dropped, so
        # that it never fills up.
        def drain():
            try:
                while os.read(controller, 4096):
                    pass
            except OSError:
                pass
        threading.Thread(target=drain, daemon=True).start()
        try:
            _, report = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("wine_tool %s %s did not end within 60 s" % (mode, argument))
        self.assertEqual(process.returncode, 0, report)
        return report.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")

    def test_the_text_reaches_the_console_of_the_program_that_started_it(self):
        cases = [
            ("console", "--version", ["zanfiroWebLauncher %s (%s)" % (VERSION, os.environ.get("ZWL_VERSION_DATE"))]),
            ("console", "--help", ["Usage: zanfiroWebLauncher [-kill]",
                                   "  --version        show the name and the version"]),
            ("noconsole", "--help", []),
        ]
        for mode, argument, shown in cases:
            with self.subTest(mode=mode, argument=argument):
                rows = self.run_as_prompt(mode, argument)
                self.assertEqual(rows[-2:], ["exit=0", ""], rows)
                for line in shown:
                    self.assertIn(line, rows)
                if not shown:
                    self.assertEqual(rows, ["exit=0", ""])
        self.assertFalse(os.path.exists(os.path.dirname(self.target.log_folder())))
        self.assertTrue(port_is_free())

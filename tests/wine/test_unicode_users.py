"""The Windows program for users whose names no ANSI code page holds, under
Wine with the locale pinned (LC_ALL=C.UTF-8): for each user a fresh prefix
whose profile folder carries the name (Wine names it after $USER), with the
32-bit program folder renamed to one in Cyrillic and CJK with a character
beyond U+FFFF, where the fake desktop program is installed. The launcher
must answer exactly, log where the README says, start the desktop program
with the id, read the list of allowed origins in the user's folder, and stop
on -kill."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (REJECTION, LauncherTestCase, exchange, get, jsonp_answer, log_entries, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX_SCRIPT = os.path.join(HERE, "prefix.sh")
# The 32-bit program folder of the prefix: Cyrillic, CJK and U+1D11E.
PROGRAM_FILES_X86 = "C:\\Программы 程序 \U0001D11E"
CURRENT_VERSION_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion"
STATUS_BODY = (b'cb({"request-id":"1","secret-key":"","request-type": "getAppStatus",'
               b'"response":{"result":"Success","message":"NotRunning"}})')
# One start per three clock seconds.
START_INTERVAL = 3.2


def start_request(request_id, user_id):
    """startZanfiro with the id's bytes exactly as given."""
    return (b"GET /startZanfiro?request-id=%d&callback=cb&userid=" % request_id + user_id +
            b" HTTP/1.1\r\nHost: 127.0.0.1:5560\r\n\r\n")


class UnicodeUser:
    """The cases, for the user named by the class's user."""

    user = None
    start_launcher = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.saved = {name: os.environ.get(name) for name in ("USER", "ZWL_WINEPREFIX")}
        cls.folder = tempfile.mkdtemp(prefix="zwl-unicode-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        os.environ["USER"] = cls.user
        os.environ["ZWL_WINEPREFIX"] = cls.prefix
        wine = os.environ.get("ZWL_WINE", "wine")
        cls.env = dict(os.environ, WINEPREFIX=cls.prefix, WINEDEBUG="-all", LC_ALL="C.UTF-8", LANG="C.UTF-8",
                       WINEDLLOVERRIDES="winemenubuilder.exe=d", HOME=cls.prefix + ".home")
        started = time.monotonic()
        cls.run_in_prefix(["sh", PREFIX_SCRIPT, "create", cls.prefix, wine], 300)
        cls.run_in_prefix([wine, "reg", "add", CURRENT_VERSION_KEY, "/v", "ProgramFilesDir (x86)", "/t", "REG_SZ",
                 "/d", PROGRAM_FILES_X86, "/f"], 120)
        wineserver = os.path.join(os.path.dirname(shutil.which(wine) or wine), "wineserver")
        cls.run_in_prefix([wineserver if os.path.exists(wineserver) else "wineserver", "-w"], 120)
        cls.program_files = os.path.join(cls.prefix, "drive_c", *PROGRAM_FILES_X86[3:].split("\\"))
        os.makedirs(cls.program_files)
        print("prefix for %s made in %.1f s" % (cls.user, time.monotonic() - started))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["sh", PREFIX_SCRIPT, "remove", cls.prefix, os.environ.get("ZWL_WINE", "wine")],
                       env=cls.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        shutil.rmtree(cls.folder, ignore_errors=True)
        for name, value in cls.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        super().tearDownClass()

    @classmethod
    def run_in_prefix(cls, command, timeout):
        result = subprocess.run(command, env=cls.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError("%s ended with %d: %s" % (command, result.returncode,
                                                         result.stderr.decode("utf-8", "replace")))

    def new_target(self, prefix="zwl-unicode-"):
        target = super().new_target(prefix)
        # The desktop program goes below the renamed program folder.
        target.program_files = self.program_files
        target.WINDOWS_PROGRAM_FOLDER = PROGRAM_FILES_X86 + "\\zanfiro"
        # Nothing of the class's earlier tests: their records would count.
        shutil.rmtree(target.program_folder(), ignore_errors=True)
        return target

    def setUp(self):
        super().setUp()
        # The log where the README says: the user's roaming folder.
        self.assertEqual(self.target.log_path(),
                         os.path.join(self.prefix, "drive_c", "users", self.user, "AppData", "Roaming", "zanfiro",
                                      "log", "zanfiroWebLauncher.log"))

    def log(self):
        """The log's (level, message) entries, read as UTF-8."""
        try:
            with open(self.target.log_path(), "rb") as f:
                raw = f.read()
        except FileNotFoundError:
            return []
        return log_entries(raw.decode("utf-8", "replace").replace("\r\n", "\n"))

    def assert_logged(self, level, message):
        if not wait_until(lambda: (level, message) in self.log(), 5):
            self.fail("log line %r not found; log:\n%s" % (message, "\n".join(map(repr, self.log()))))

    def roaming(self, name):
        return "C:\\users\\%s\\AppData\\Roaming\\zanfiro\\%s" % (self.user, name)

    def test_answers_logs_and_stops_on_kill(self):
        self.launcher = self.start_serving()
        self.assertEqual(exchange(get("getAppStatus?request-id=1&callback=cb")), jsonp_answer(STATUS_BODY))
        self.assert_logged(0, "Allowed origins: no list at %s, every page allowed" % self.roaming(
            "allowed-origins.txt"))
        self.assert_logged(0, "response: " + STATUS_BODY.decode())
        stop = self.target.start("-kill")
        self.assertEqual(self.target.exit_code(stop), 0)
        self.assertEqual(self.target.exit_code(self.launcher), 0)
        self.assert_logged(1, "[HTTPServer::handleRequest] quit received!")

    def test_desktop_program_gets_the_id(self):
        self.launcher = self.start_serving()
        program = self.target.expected_exe_path()
        name = self.user.encode("utf-8")
        cases = [
            # As a browser sends it: percent-encoded UTF-8, handed on as it came.
            ("".join("%%%02X" % b for b in name).encode(), "-w=" + "".join("%%%02X" % b for b in name)),
            # Raw UTF-8 from a local program: the same characters on the command line.
            (name, "-w=" + self.user),
            # Bytes that are not UTF-8: percent-encoded, as a browser would have sent them.
            (b"Zo\xeb\xff", "-w=Zo%EB%FF"),
        ]
        for number, (user_id, argument) in enumerate(cases):
            with self.subTest(user_id=user_id):
                if number:
                    time.sleep(START_INTERVAL)
                answer = exchange(start_request(number, user_id))
                self.assertIn(b'"message":"StartingZanfiro"', answer)
                records = wait_until(lambda: len(self.target.fake_records()) > number and self.target.fake_records(),
                                     10)
                self.assertTrue(records, "the fake program recorded nothing; log:\n%r" % self.log())
                record = records[-1]
                self.assertEqual(record.argv, [program, argument])
                self.assertEqual(record.split_argv, [program, argument])
                self.assertEqual(record.cwd, self.target.expected_working_directory())
                self.assert_logged(0, "exePath: " + program + argument)

    def test_allowed_origins_in_the_users_folder(self):
        self.target.write_allowed_origins(b"https://a.example\n")
        self.launcher = self.start_serving()
        self.assert_logged(0, "Allowed origins: 1 listed in %s" % self.roaming("allowed-origins.txt"))
        listed = exchange(get("getAppStatus?request-id=1&callback=cb", b"Origin: https://a.example\r\n"))
        self.assertTrue(listed.startswith(b"HTTP/1.1 200 OK\r\n"), listed)
        self.assertTrue(listed.endswith(STATUS_BODY), listed)
        self.assertEqual(exchange(get("getAppStatus?request-id=2&callback=cb", b"Origin: https://b.example\r\n")),
                         REJECTION)


class CyrillicUserTest(UnicodeUser, LauncherTestCase):
    user = "Иван"


class CjkAndAstralUserTest(UnicodeUser, LauncherTestCase):
    # Latin with a diaeresis, CJK, and U+1D11E (beyond U+FFFF).
    user = "Zoë张伟\U0001D11E"


if __name__ == "__main__":
    unittest.main()

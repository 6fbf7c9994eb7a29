// zanfiroWebLauncher --help and --version on the fake platform: decided on
// the first argument when it is the only one, answered on the output alone,
// and every other command line going its usual way.
#include "app/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/control_client.h"
#include "app/launcher.h"
#include "fake/fake_platform.h"
#include "links/used_links.h"
#include "server/launcher_version.h"
#include "unit/temp_log.h"

namespace zwl {

namespace {

using fake::Socket;

const char* const PROGRAM = "zanfiroWebLauncher";

// Index 0 of each command line; the second test also runs "--help" alone at index 0 to show the
// program slot is never read as an option.
class Usage : public TempLogTest {
protected:
    // The base SetUp runs first because configure() uses appData and pointLogHere(), which come
    // from TempLogTest.
    void SetUp() override {
        TempLogTest::SetUp();
        configure();
    }

    // The fake system's folders, again after a reset; a launcher serves on
    // the port (it answers the probe with its rejection).
    void configure() {
        // fake::reset() clears these settings, so each loop below calls configure() again after
        // resetting.
        pointLogHere();
        fake::state().userConfigFolder = appData + "/config";
        fake::state().machineConfigFolder = "/etc";
        fake::state().programFolders = {"/opt"};
        // Every receive returns the rejection from its start, whatever was read before, so a
        // launcher that reads twice sees the same bytes twice.
        fake::state().receiveBytes = [](Socket, char* buffer, std::size_t size) {
            const std::string rejection = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            // The rejection is 47 bytes (26 + 19 + 2), so a 1024-byte buffer receives all 47,
            // while a 10-byte buffer receives only "HTTP/1.0 4".
            const std::size_t n = std::min(size, rejection.size());
            rejection.copy(buffer, n);
            return fake::transferred(n);
        };
    }

    // Keeps only the second member of each sent entry, in the order sent, so one comparison can
    // check both what was sent and how many texts there were.
    static std::vector<std::string> textsSent() {
        std::vector<std::string> texts;
        for (const auto& entry : fake::state().sent) texts.push_back(entry.second);
        return texts;
    }

    // Joins every printed piece, so a search also finds text that spans two pieces.
    static std::string printed() {
        std::string all;
        for (const std::string& text : fake::state().printedForUser) all += text;
        return all;
    }
};

TEST_F(Usage, HelpAndVersionAloneAnswerOnTheOutputAndDoNothingElse) {
    struct Case {
        const char* argument;
        std::string starts;  // what the printed text begins with
    };
    const std::vector<Case> cases = {
        {"--help", "Usage: zanfiroWebLauncher [-kill]\n"},
        {"--version", std::string("zanfiroWebLauncher ") + ZWL_VERSION + " (" + ZWL_VERSION_DATE + ")\n"},
    };
    // Each case starts from a fresh fake, so the counters below only hold what that one run did.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        fake::reset();
        configure();
        // A snapshot of the log taken before the run; an equal log afterwards means the run wrote
        // nothing.
        const std::vector<std::string> logBefore = logLines();

        EXPECT_EQ(launcherMain({PROGRAM, c.argument}), 0);

        ASSERT_EQ(fake::state().printedForUser.size(), 1u);
        // compare(0, n, prefix) == 0 is a prefix check: the help text goes on past its first line,
        // but the version text must also match in full once the loop has ended.
        EXPECT_EQ(printed().compare(0, c.starts.size(), c.starts), 0) << printed();
        // No probe and no quit word, no rotation, no server, no start, no
        // file read, nothing logged.
        EXPECT_TRUE(fake::state().sent.empty());
        // Each of these counters stays empty or at zero only if the run never reached the library,
        // a file, a thread, the main wait or a program start.
        EXPECT_EQ(fake::state().libraryStarts, 0);
        EXPECT_TRUE(fake::state().fileChanges.empty());
        EXPECT_TRUE(fake::state().threadsStarted.empty());
        EXPECT_EQ(fake::state().mainWaits, 0);
        EXPECT_TRUE(fake::state().programStarts.empty());
        EXPECT_TRUE(fake::state().smallFileReads.empty());
        EXPECT_EQ(logLines(), logBefore);
    }
    // The version is the whole answer: one line.
    EXPECT_EQ(printed(), cases[1].starts);
}

TEST_F(Usage, WithAnythingBesideItOrAnotherSpellingTheArgumentsGoTheirUsualWay) {
    struct Case {
        std::vector<std::string> arguments;
        const char* sent;  // the control client's one text
    };
    const std::vector<Case> cases = {
        {{PROGRAM, "--help", "-kill"}, QUIT_WORD},
        {{PROGRAM, "-kill", "--version"}, QUIT_WORD},
        {{PROGRAM, "--version", "x"}, PROBE_TEXT},
        {{PROGRAM, "x", "--help"}, PROBE_TEXT},
        {{PROGRAM, "--help", "--version"}, PROBE_TEXT},
        {{PROGRAM, "--HELP"}, PROBE_TEXT},
        {{PROGRAM, "-h"}, PROBE_TEXT},
        {{PROGRAM, "-help"}, PROBE_TEXT},
        {{PROGRAM, "--help="}, PROBE_TEXT},
        {{PROGRAM, "--version "}, PROBE_TEXT},
        {{PROGRAM, "-v"}, PROBE_TEXT},
        {{"--help"}, PROBE_TEXT},  // index 0 is the program, whatever its name
        {{}, PROBE_TEXT},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make blanks and empty arguments visible in the trace: {"--version "} shows as
        // "[--version ]", and the empty command line shows as nothing.
        for (const std::string& a : c.arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        fake::reset();
        configure();

        // A launcher serves: the probe ends in "Laucher already started".
        EXPECT_EQ(launcherMain(c.arguments), 0);

        // Exactly one text is sent: the quit word when "-kill" is anywhere on the line, otherwise
        // the probe.
        EXPECT_EQ(textsSent(), std::vector<std::string>{c.sent});
        EXPECT_TRUE(fake::state().printedForUser.empty());
        // The classifier is also called directly, so a case that slipped through by another path
        // would still fail here.
        EXPECT_FALSE(isUsageCommand(c.arguments));
    }
}

TEST_F(Usage, TheUsageNamesTheCommandsAndThisUsersFilesAsThisSystemPlacesThem) {
    struct Case {
        const char* name;
        char separator;
        const char* suffix;
        const char* manual;
        std::string data, config, machine, programs;
        std::vector<std::string> lines;  // each a whole line of the text
    };
    // POSIX puts the config folder below the data folder, while the Windows case uses the same
    // folder for both.
    const std::string posixData = appData;
    const std::vector<Case> cases = {
        {"POSIX",
         '/',
         "",
         "man zanfiroWebLauncher",
         posixData,
         posixData + "/config",
         "/etc",
         "/opt",
         {"  -kill            stop the launcher that serves",
          "  --open-url LINK  start zanfiro for a start link that the browser hands over",
          "  --help           show this text", "  --version        show the name and the version",
          "  log               " + posixData + "/zanfiro/log/zanfiroWebLauncher.log",
          "  allowed origins   " + posixData + "/config/zanfiro/allowed-origins.txt (optional)",
          "  start-link keys   " + posixData + "/config/zanfiro/start-keys.pem",
          "                    and /etc/zanfiro/start-keys.pem",
          "  used start links  " + posixData + "/zanfiro/log/" + USED_LINKS_FILE,
          std::string("                    and its lock, ") + USED_LINKS_LOCK_FILE,
          "  desktop program   /opt/zanfiro/zanfiro", "The manual page says more: man zanfiroWebLauncher"}},
        {"Windows",
         '\\',
         ".exe",
         "",
         "C:\\Users\\Zo\xc3\xab\\AppData\\Roaming",
         "C:\\Users\\Zo\xc3\xab\\AppData\\Roaming",
         "C:\\ProgramData",
         "C:\\Program Files (x86)",
         {"  log               C:\\Users\\Zo\xc3\xab\\AppData\\Roaming\\zanfiro\\log\\zanfiroWebLauncher.log",
          "  allowed origins   C:\\Users\\Zo\xc3\xab\\AppData\\Roaming\\zanfiro\\allowed-origins.txt "
          "(optional)",
          "                    and C:\\ProgramData\\zanfiro\\start-keys.pem",
          "  desktop program   C:\\Program Files (x86)\\zanfiro\\zanfiro.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        // These fields are set after reset() without configure(), so the case alone decides every
        // folder and separator.
        fake::state().separator = c.separator;
        fake::state().suffix = c.suffix;
        fake::state().manualPageCommand = c.manual;
        fake::state().userDataFolder = c.data;
        fake::state().userConfigFolder = c.config;
        fake::state().machineConfigFolder = c.machine;
        fake::state().programFolders = {c.programs};

        EXPECT_EQ(launcherMain({PROGRAM, "--help"}), 0);

        // A leading newline lets the first line of the text match too; each expected line must
        // also end in a newline, so only whole lines match.
        const std::string text = "\n" + printed();
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
        // With a manual command, the first "man " must belong to the closing line; for Windows,
        // c.manual[0] is '\0', so "man " must appear nowhere.
        EXPECT_EQ(text.find("man "), c.manual[0] ? text.find("man zanfiroWebLauncher") : std::string::npos);
    }
}

TEST_F(Usage, FoldersThatCannotBeNamedAreSaidSoAndTheAnswerIsStillGiven) {
    // No configure() here, so every folder is unset; help must still print with placeholders.
    fake::reset();  // no folder at all, no program folder
    EXPECT_EQ(launcherMain({PROGRAM, "--help"}), 0);
    const std::string text = printed();
    EXPECT_NE(text.find("  log               (no folder for it)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  allowed origins   (no folder for it: fake error 2) (optional)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  desktop program   (no program folder)\n"), std::string::npos) << text;
    // Even with nothing named, help sends nothing to a launcher.
    EXPECT_TRUE(fake::state().sent.empty());
}

}  // namespace

}  // namespace zwl

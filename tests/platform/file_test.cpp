// Appending to a shared file and reading small ones: what the log and the
// list of allowed origins rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>
#include <cstdlib>

#include "native.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines as the platform ends them.
std::string lines(std::initializer_list<const char*> texts) {
    std::string all;
    for (const char* text : texts) all += std::string(text) + native::LINE_END;
    return all;
}

class AppendFile : public ::testing::Test {
protected:
    TempFolder folder;
    const std::string path = folder / "launcher.log";
};

TEST_F(AppendFile, CreatesTheFileKeepsItsSizeAtOpenAndWritesThePlatformsLineEnds) {
    platform::AppendFile file;
    platform::SystemError error;
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), -1);
    ASSERT_TRUE(file.open(path, error)) << error.text;
    EXPECT_TRUE(file.isOpen());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(file.size(), 0);

    EXPECT_TRUE(file.write("first\n", error));
    EXPECT_EQ(file.size(), 0) << "the size is the one at open";
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), -1);
    EXPECT_FALSE(file.write("after close\n", error));
    EXPECT_NE(error.number, 0);
    EXPECT_FALSE(error.text.empty());

    // Opened again, it sees what is there and appends after it.
    ASSERT_TRUE(file.open(path, error)) << error.text;
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(lines({"first"}).size()));
    EXPECT_TRUE(file.write("second\nthird\n", error));
    EXPECT_TRUE(file.write("", error));
    file.close();
    EXPECT_EQ(read(path), lines({"first", "second", "third"}));
}

TEST_F(AppendFile, AppendsAfterWhatOthersWroteSinceItOpened) {
    platform::AppendFile first, second;
    platform::SystemError error;
    ASSERT_TRUE(first.open(path, error));
    ASSERT_TRUE(second.open(path, error));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(first.write("a" + std::to_string(i) + "\n", error));
        EXPECT_TRUE(second.write("b" + std::to_string(i) + "\n", error));
    }
    // A third writer that knows nothing of the two.
    std::ofstream(path, std::ios::app | std::ios::binary) << "c" << native::LINE_END;
    EXPECT_TRUE(first.write("a3\n", error));
    first.close();
    second.close();
    EXPECT_EQ(read(path), lines({"a0", "b0", "a1", "b1", "a2", "b2", "c", "a3"}));
}

TEST_F(AppendFile, ConcurrentWritersKeepEveryLineWhole) {
    // Windows appends each write of a handle opened for appending only at
    // the file's end as one step; Wine 8 does not, and loses lines here.
    if (native::runningUnderWine()) GTEST_SKIP() << "Wine does not append atomically";
    // Two threads, each opening, appending one line and closing, as the
    // log does for each entry.
    constexpr int LINES = 300;
    const std::string filler(120, '.');
    auto writer = [&](char tag) {
        for (int i = 0; i < LINES; ++i) {
            platform::AppendFile file;
            platform::SystemError error;
            if (!file.open(path, error)) return;
            file.write(std::string(1, tag) + filler + std::to_string(i) + "\n", error);
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();

    std::istringstream written(read(path));
    std::map<char, int> next;
    int count = 0;
    const std::string lineEnd = native::LINE_END;
    for (std::string line; std::getline(written, line); ++count) {
        line += '\n';
        ASSERT_GE(line.size(), lineEnd.size());
        ASSERT_EQ(line.substr(line.size() - lineEnd.size()), lineEnd) << line;
        line.resize(line.size() - lineEnd.size());
        ASSERT_FALSE(line.empty());
        const char tag = line[0];
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
        // Whole, and in each writer's own order.
        ASSERT_EQ(line, std::string(1, tag) + filler + std::to_string(next[tag]++));
    }
    EXPECT_EQ(count, 2 * LINES);
}

// The system's reason comes back: no such folder, both where the folder is
// missing and where a file stands in its place.
TEST_F(AppendFile, OpenFailsWhereTheFolderIsAFileOrMissingAndSaysWhy) {
    std::ofstream(folder / "file") << "x";
    for (const char* parent : {"file", "missing"}) {
        SCOPED_TRACE(parent);
        platform::AppendFile file;
        platform::SystemError error;
        EXPECT_FALSE(file.open(folder / parent + platform::pathSeparator() + "launcher.log", error));
        EXPECT_EQ(error.kind, platform::ErrorKind::NotFound) << error.number << " " << error.text;
        EXPECT_FALSE(error.text.empty());
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.size(), -1);
        EXPECT_FALSE(file.write("lost\n", error));
    }
}

TEST(ReadSmallFile, ReadsWholeUpToItsLimitAndTellsMissingFromFailed) {
    TempFolder folder;
    const std::string content = "https://a.example\r\nhttp://b.example:8080\n\0x"s;
    std::ofstream(folder / "list.txt", std::ios::binary) << content;
    std::ofstream(folder / "empty.txt", std::ios::binary);
    fs::create_directory(folder.path() / "folder");

    struct Case {
        const char* name;
        std::string path;
        std::size_t limit;
        platform::FileRead result;
        std::string text;  // what text holds afterwards
    };
    const std::string sep(1, platform::pathSeparator());
    const std::vector<Case> cases = {
        {"whole, bytes unchanged", folder / "list.txt", content.size(), platform::FileRead::Read, content},
        {"empty", folder / "empty.txt", 10, platform::FileRead::Read, ""},
        {"one byte over the limit", folder / "list.txt", content.size() - 1, platform::FileRead::Failed,
         "untouched"},
        {"no such file", folder / "none.txt", 10, platform::FileRead::Missing, "untouched"},
        {"no such folder", folder / "none" + sep + "list.txt", 10, platform::FileRead::Missing, "untouched"},
        {"a folder", folder / "folder", 10, platform::FileRead::Failed, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        platform::SystemError error;
        EXPECT_EQ(platform::readSmallFile(c.path, c.limit, text, error), c.result);
        EXPECT_EQ(text, c.text);
        // A failure carries the system's words for the log; the others none.
        EXPECT_EQ(error.text.empty(), c.result != platform::FileRead::Failed) << error.text;
    }
}

// A folder and file named in Cyrillic, CJK and with a character beyond
// U+FFFF, as a user's profile folder may be: every file operation reaches it
// (on Windows only the wide calls can name it, whatever the code page).
TEST(FilesNamedInAnyScript, AreMadeAppendedReadRenamedAndRemoved) {
    TempFolder root;
    const std::string name = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE5\xBC\xA0\xE4\xBC\x9F \xF0\x9D\x84\x9E";
    const fs::path folder = root.path() / fs::u8path(name) / "log";
    const std::string sep(1, platform::pathSeparator());
    const std::string base = root.path().u8string() + sep + name + sep + "log";
    platform::SystemError error;
    ASSERT_TRUE(platform::makeDirectories(base, error)) << error.text;
    EXPECT_TRUE(fs::is_directory(folder));

    const std::string file = base + sep + name + ".log";
    platform::AppendFile log;
    ASSERT_TRUE(log.open(file, error)) << error.text;
    EXPECT_TRUE(log.write("x\n", error));
    log.close();
    EXPECT_TRUE(fs::exists(folder / fs::u8path(name + ".log")));

    std::string text;
    EXPECT_EQ(platform::readSmallFile(file, 100, text, error), platform::FileRead::Read) << error.text;
    EXPECT_EQ(text, lines({"x"}));

    EXPECT_TRUE(platform::renameFile(file, file + ".1", error)) << error.text;
    EXPECT_FALSE(fs::exists(folder / fs::u8path(name + ".log")));
    EXPECT_TRUE(fs::exists(folder / fs::u8path(name + ".log.1")));
    EXPECT_TRUE(platform::removeFile(file + ".1", error)) << error.text;
    EXPECT_FALSE(fs::exists(folder / fs::u8path(name + ".log.1")));

    // Gone now: both say so in the system's terms.
    error = platform::SystemError{};
    EXPECT_FALSE(platform::removeFile(file + ".1", error));
    EXPECT_EQ(error.kind, platform::ErrorKind::NotFound) << error.number << " " << error.text;
    error = platform::SystemError{};
    EXPECT_FALSE(platform::renameFile(file, file + ".2", error));
    EXPECT_EQ(error.kind, platform::ErrorKind::NotFound) << error.number << " " << error.text;
    EXPECT_FALSE(error.text.empty());
}

// Windows refuses to rename onto a name that is taken, POSIX replaces that
// file: the log's rotation frees each name before it uses it again.
TEST(RenameFile, OntoATakenName) {
    TempFolder folder;
    std::ofstream(folder / "a", std::ios::binary) << "a";
    std::ofstream(folder / "b", std::ios::binary) << "b";
    const bool windows = platform::pathSeparator() == '\\';
    platform::SystemError error;
    EXPECT_EQ(platform::renameFile(folder / "a", folder / "b", error), !windows);
    // Refused on Windows with the system's reason (the name is taken).
    if (windows) {
        EXPECT_NE(error.number, 0);
    }
    EXPECT_EQ(read(folder / "b"), windows ? "b" : "a");
    EXPECT_EQ(fs::exists(folder.path() / "a"), windows);
}

// A note to an output nobody reads, or that nobody holds any more: the
// log's thread must go on all the same, and no signal may end the process.
// Should the write wait, a watchdog ends the program with 9.
TEST(WriteStandardOutput, NeverWaitsOnAnOutputThatTakesNothingNorEndsTheProcess) {
    for (native::StuckPipe state : {native::StuckPipe::Full, native::StuckPipe::ReaderGone}) {
        SCOPED_TRACE(state == native::StuckPipe::Full ? "full" : "reader gone");
        EXPECT_EXIT(
            {
                native::GonePeerSignalAtDefault defaultAction;
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    native::endAtOnce(9);
                }).detach();
                if (!native::standardOutputToAPipe(state)) std::_Exit(8);
                platform::writeStandardOutput("note: the log cannot be written\n");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The launcher's note for a person at a terminal must never go into a pipe or
// a file that a service manager or a test reads.
TEST(StandardOutputIsTerminal, APipeIsNoTerminal) {
    EXPECT_EXIT(
        {
            if (!native::standardOutputToAPipe(native::StuckPipe::ReaderGone)) std::_Exit(8);
            std::_Exit(platform::standardOutputIsTerminal() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The process: threads, its end, and starting a program, on the real system.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "native.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/stop_channel.h"
#include "program_arguments.h"
#include "recorded_start.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Starts this test program the way the launcher starts the desktop program;
// it records how it was started (main.cpp) and ends.
RecordedStart startRecorder(const fs::path& folder, const std::string& argument) {
    const fs::path record = folder / "record";
    fs::remove(record);
    native::setEnvironment(RECORD_ARGUMENTS_VARIABLE, record.string());
    platform::SystemError error;
    const bool started = platform::startProgram(native::ownProgram(), argument,
                                                folder.string() + platform::pathSeparator(), error);
    native::setEnvironment(RECORD_ARGUMENTS_VARIABLE, "");
    EXPECT_TRUE(started) << error.number << " " << error.text;
    RecordedStart start;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started && !start.complete && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        start = readRecordedStart(record);
    }
    EXPECT_TRUE(start.complete) << "the started program did not record its start";
    return start;
}

// What the launcher's entry hands on: the arguments of its start in UTF-8,
// index 0 being the program (Windows reads them from its own wide command
// line, which for this program's plain texts says what main() got).
TEST(CommandLine, ArgumentsAreThoseTheProgramWasStartedWith) {
    const std::vector<std::string> started(programArgv, programArgv + programArgc);
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(platform::commandLineArguments(programArgc, programArgv), started);
}

TEST(StartProgram, UserIdArrivesAsExactlyOneArgumentInTheGivenFolder) {
    // Blanks in the folder's name, as in "Program Files".
    TempFolder root;
    const fs::path folder = root.path() / "Program Files";
    fs::create_directories(folder);
    const std::vector<std::string> arguments = {
        "-w=42",
        "-w=",
        "-w=a b  c",
        "-w=\"quoted\" 'single'",
        "-w=\\\"escaped\\\" back\\slash\\",
        "-w=x -kill --help",
        "-w=; touch injected & echo injected | more",
        "-w=$(touch injected) `touch injected` %PATH%",
        "-w=*",
    };
    for (const std::string& argument : arguments) {
        SCOPED_TRACE(argument);
        const RecordedStart start = startRecorder(folder, argument);
        ASSERT_EQ(start.arguments.size(), 1u);
        EXPECT_EQ(start.arguments[0], argument);
        std::error_code ignored;
        EXPECT_TRUE(fs::equivalent(start.directory, folder, ignored)) << start.directory;
    }
    EXPECT_FALSE(fs::exists(folder / "injected"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
}

TEST(StartProgram, AMissingProgramIsRefusedWithTheSystemsReason) {
    TempFolder folder;
    const std::string missing = folder / (std::string("zanfiro") + platform::executableSuffix());
    platform::SystemError error;
    EXPECT_FALSE(platform::startProgram(missing, "-w=1", folder.path().string(), error));
    EXPECT_EQ(error.kind, platform::ErrorKind::NotFound);
    EXPECT_EQ(error.number, native::FILE_NOT_FOUND);
    EXPECT_FALSE(error.text.empty());
    EXPECT_EQ(error.text.find_first_of("\r\n"), std::string::npos) << error.text;
}

// The routine runs on a thread of its own, which the process can wait for
// to its end (it does, before it ends, so that it ends with one thread).
TEST(StartThread, RunsTheRoutineOnAThreadOfItsOwnWhoseEndIsWaitedFor) {
    static std::atomic<bool> ran{false};
    static std::atomic<bool> otherThread{false};
    static std::atomic<bool> mayReturn{false};
    static std::thread::id starter;
    starter = std::this_thread::get_id();
    platform::Thread thread;
    EXPECT_FALSE(thread.waitForEnd(0)) << "no thread was started";
    platform::SystemError error;
    ASSERT_TRUE(platform::startThread(
        [] {
            otherThread = std::this_thread::get_id() != starter;
            ran = true;
            while (!mayReturn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        thread, error));
    for (int i = 0; i < 250 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(otherThread);
    // Still in its routine: not ended within the time given.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.waitForEnd(100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    mayReturn = true;
    EXPECT_TRUE(thread.waitForEnd(5000));
    EXPECT_TRUE(thread.waitForEnd(0)) << "ended once, ended for good";
}

// The wake-up of a stop request: readable once asked, and for good; a pause
// on it ends early when a stop is asked for from another thread.
TEST(StopChannel, WakesAWaitAmongSocketsAndCutsAPauseShort) {
    platform::StopChannel stop;
    platform::SystemError error;
    ASSERT_TRUE(stop.open(error)) << error.text;
    ASSERT_NE(stop.wakeup(), platform::NO_SOCKET);
    EXPECT_FALSE(stop.requested());

    platform::WatchedSocket watched[1];
    watched[0].socket = stop.wakeup();
    EXPECT_EQ(platform::waitReadable(watched, 1, 50).status, platform::WaitStatus::TimedOut);
    EXPECT_FALSE(stop.waitFor(50));

    // From another thread, in the middle of a long pause.
    const auto start = std::chrono::steady_clock::now();
    std::thread asker([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request();
    });
    EXPECT_TRUE(stop.waitFor(15000));
    asker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(stop.requested());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(platform::waitReadable(watched, 1, 1000).status, platform::WaitStatus::Ready);
        EXPECT_TRUE(watched[0].readable) << "wait " << i;
    }
    stop.request();  // again: nothing changes
    EXPECT_TRUE(stop.requested());
}

// The process ends while its other thread may be writing the log: ending it
// must not run exit handlers or destroy static objects under that thread.
const char* exitMarker = nullptr;

struct DestroyedAtExit {
    ~DestroyedAtExit() {
        if (exitMarker) std::ofstream(exitMarker) << "destroyed";
    }
};

TEST(ExitProcess, EndsWithTheCodeAndRunsNoExitHandlers) {
    TempFolder folder;
    const std::string marker = folder / "marker";
    auto endFromHere = [&marker] {
        exitMarker = marker.c_str();
        static DestroyedAtExit object;
        std::atexit([] { std::ofstream(exitMarker) << "handler"; });
        std::thread busy([] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
        busy.detach();
        platform::exitProcess(3);
    };
    EXPECT_EXIT(endFromHere(), ::testing::ExitedWithCode(3), "");
    EXPECT_FALSE(fs::exists(marker)) << "an exit handler or a destructor ran";
}

}  // namespace

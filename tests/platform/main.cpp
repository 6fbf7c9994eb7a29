// The platform tests' program. Started by a case of its own with
// ZWL_RECORD_ARGUMENTS set, it is instead the program that startProgram
// starts: it writes down how it was started and ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "program_arguments.h"
#include "recorded_start.h"

namespace {

// One line each: the number of arguments after the program, the working
// directory, then each argument with its length before it (an argument may
// hold a line break).
int recordStart(const char* file, int argc, char** argv) {
    std::ofstream out(file, std::ios::binary);
    out << argc - 1 << '\n' << std::filesystem::current_path().string() << '\n';
    for (int i = 1; i < argc; ++i) out << std::string(argv[i]).size() << ' ' << argv[i] << '\n';
    out << "done\n";
    return out ? 0 : 1;
}

}  // namespace

int programArgc = 0;
char** programArgv = nullptr;

int main(int argc, char** argv) {
    if (const char* file = std::getenv(RECORD_ARGUMENTS_VARIABLE)) return recordStart(file, argc, argv);
    static std::vector<char*> arguments(argv, argv + argc + 1);
    programArgc = argc;
    programArgv = arguments.data();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

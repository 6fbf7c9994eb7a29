// How the test program, started by startProgram, tells what it was started
// with (see main.cpp).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Names the file to write; set only for the started program.
constexpr const char* RECORD_ARGUMENTS_VARIABLE = "ZWL_RECORD_ARGUMENTS";

struct RecordedStart {
    bool complete = false;
    std::vector<std::string> arguments;
    std::string directory;
};

inline RecordedStart readRecordedStart(const std::filesystem::path& file) {
    RecordedStart start;
    std::ifstream in(file, std::ios::binary);
    std::size_t count = 0;
    if (!(in >> count)) return start;
    in.get();
    std::getline(in, start.directory);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        if (!(in >> length)) return start;
        in.get();
        std::string argument(length, '\0');
        if (length > 0 && !in.read(&argument[0], static_cast<std::streamsize>(length))) return start;
        in.get();
        start.arguments.push_back(argument);
    }
    std::string last;
    start.complete = std::getline(in, last) && last == "done";
    return start;
}

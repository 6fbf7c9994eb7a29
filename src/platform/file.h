// Appending to a file that other writers (threads and processes) share: each
// use opens, appends and closes, holding nothing between uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace platform {

class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile() { close(); }

    // Opens path for appending, creating the file when it is missing. False,
    // with the system's reason in error, when it cannot.
    bool open(const std::string& path, SystemError& error);
    // Size of the open file in bytes when it was opened; -1 when unknown.
    std::int64_t size() const { return size_; }
    // Appends text in one write; a "\n" in it becomes the platform's line
    // end. False when not all of it was written (a full disk, say); error
    // says why.
    bool write(const std::string& text, SystemError& error);
    void close();
    bool isOpen() const { return handle_ != CLOSED; }

private:
    static constexpr std::intptr_t CLOSED = -1;
    std::intptr_t handle_ = CLOSED;
    std::int64_t size_ = -1;
};

// Reads a small file whole. Missing: there is no such file (nor, maybe, its
// folder). Failed: it, or the way to it, is there but cannot be read (access
// refused, a name the system cannot take, a network folder that is away),
// or it holds more than limit bytes; error says why in the system's words.
enum class FileRead { Read, Missing, Failed };
FileRead readSmallFile(const std::string& path, std::size_t limit, std::string& text, SystemError& error);

// What a look at a file gives without reading it: enough for a reader that
// keeps what it read (the lists of allowed origins) to tell cheaply whether
// the file, or who may change it, has changed since its last look. Opaque;
// two looks at a file unchanged for a few seconds give equal stamps, and a
// change of the file's content, size, modification or change time, owner or
// rights (the mode; the security descriptor on Windows), or another file in
// its place, gives another. A look within a few seconds of a change differs
// from the next one too: a second change of the same size within the same
// tick of the file system's clock would leave every field as it was. The
// time it was last read is not in it.
struct FileStamp {
    std::string bytes;
};
inline bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.bytes == b.bytes;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b) {
    return !(a == b);
}

// Stamped, or Missing (no such file, nor, maybe, its folder), or Failed: it
// cannot be looked at (error says why).
enum class FileLook { Stamped, Missing, Failed };
// The stamp of the file path names, a symbolic link followed.
FileLook stampFile(const std::string& path, FileStamp& stamp, SystemError& error);

// Deletes a file; false when it is not there (error's kind NotFound) or
// cannot be deleted.
bool removeFile(const std::string& path, SystemError& error);
// Gives a file a new name in the same file system. Where the new name is
// taken, Windows refuses and POSIX replaces that file: callers that shift
// files free each name before it is used again. False, with the reason in
// error, when the system refused.
bool renameFile(const std::string& from, const std::string& to, SystemError& error);

// Writes a short note to the standard output without waiting on it: when the
// output cannot take it now (a pipe nobody reads), or is gone, the note is
// dropped. Never raises a signal.
void writeStandardOutput(const std::string& text);

// True when the standard output is a terminal (a console on Windows), that
// is, when a person started the launcher by hand and reads what it says.
bool standardOutputIsTerminal();

// Prints text that a person asked for on the command line (--help,
// --version), whole, waiting on the output as any command does. On Windows
// the program has no console of its own: the text goes to the standard
// output its parent gave it (a file, a pipe, a console), or else to the
// console of its parent, attached for this (a command prompt); with neither
// it goes nowhere. A failed write is not reported: there is nobody to tell.
void printForUser(const std::string& text);

}  // namespace platform

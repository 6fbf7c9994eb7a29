// What the platform tests need to see of the system beneath the seam, asked
// of it directly (native_posix.cpp, native_win32.cpp): the cases themselves
// speak only the seam's terms, so one list of cases runs on both systems.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace native {

// The system's own numbers for the failures the cases provoke.
extern const int CONNECTION_RESET;     // the peer aborted the connection
extern const int NOT_A_SOCKET;         // a wait over something that is no socket
extern const int SEND_AFTER_SHUTDOWN;  // sending on a side that was shut down
extern const int REFUSED;              // nobody listens
extern const int TIMED_OUT;            // a connect ran out of time
extern const int FILE_NOT_FOUND;       // a program that is not there

// What AppendFile writes for "\n".
extern const char* const LINE_END;

bool isInheritable(platform::Socket s);
std::uint16_t localPort(platform::Socket s);
// Makes the next close of s send a reset (linger 0).
bool abortOnClose(platform::Socket s);
bool shutdownSending(platform::Socket s);
// What a program that wants the port too would ask for: plain SO_REUSEADDR.
bool askToReuseAddress(platform::Socket s);

// Wine differs from Windows in a few things the cases name where they meet
// them; false on POSIX.
bool runningUnderWine();

// Makes the standard output a pipe that cannot take a note: one that is full
// and whose reader reads nothing (a plain write would wait for ever), or one
// whose reader has gone. For a child of a death test.
enum class StuckPipe { Full, ReaderGone };
bool standardOutputToAPipe(StuckPipe state);

// Ends this process at once with code, whatever its other threads hold.
[[noreturn]] void endAtOnce(int code);

int processId();
// The path of this test program.
std::string ownProgram();
// Sets a variable of the process's environment (inherited by started
// programs); an empty value removes it.
void setEnvironment(const char* name, const std::string& value);

// Lets others than the file's or folder's owner change it: POSIX, write for
// others in its mode; Windows, an entry in its access list that lets
// Everyone write. False when the system refused.
bool letOthersChange(const std::string& path);

// While it lives, a send to a peer that has gone would raise the system's
// signal for it where there is one (POSIX: SIGPIPE at its default action,
// which ends the process); elsewhere it does nothing.
class GonePeerSignalAtDefault {
public:
    GonePeerSignalAtDefault();
    ~GonePeerSignalAtDefault();
    GonePeerSignalAtDefault(const GonePeerSignalAtDefault&) = delete;
    GonePeerSignalAtDefault& operator=(const GonePeerSignalAtDefault&) = delete;

private:
    void* saved_ = nullptr;
};

}  // namespace native

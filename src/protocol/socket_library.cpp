#include "protocol/socket_library.h"

#include "log/fixed_lines.h"
#include "log/log.h"
#include "platform/socket.h"

bool startSocketLibraryVersion20() {
    // The log keeps its two fixed lines; the system's number is not needed
    // to tell them apart.
    platform::SystemError ignored;
    switch (platform::startSocketLibrary(ignored)) {
        case platform::LibraryStart::Started:
            return true;
        case platform::LibraryStart::Unavailable:
            writeLog(NO_SOCKET_LIBRARY, 1);
            return false;
        case platform::LibraryStart::WrongVersion:
            writeLog(SOCKET_LIBRARY_VERSION_REFUSED, 1);
            return false;
    }
    return false;
}

// The wake-up of a stop request on Windows. select waits on sockets only, so
// the wake-up is a UDP socket on 127.0.0.1 connected to itself: a datagram
// it sends itself makes it readable, and being connected it takes none from
// any other sender. The datagram is never read: the socket stays readable,
// and every later wait sees the stop at once. The flag carries the meaning.
#include "platform/stop_channel.h"

#include <winsock2.h>

#include <windows.h>

#include "platform/win32/error.h"

namespace platform {

namespace {

SOCKET native(Socket s) {
    return static_cast<SOCKET>(s);
}

}  // namespace

StopChannel::~StopChannel() {
    if (readEnd != NO_SOCKET) closesocket(native(readEnd));
}

bool StopChannel::open(SystemError& error) {
    // The library counts its starts; the server starts it again for itself.
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        error = win32::errorFrom(started);
        return false;
    }
    // Not inheritable: the desktop program must not keep it.
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
        if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) {
        error = win32::errorFrom(WSAGetLastError());
        return false;
    }
    sockaddr_in self = {};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = 0;  // any free port
    int length = sizeof self;
    u_long nonBlocking = 1;
    if (bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        connect(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = win32::errorFrom(WSAGetLastError());
        closesocket(s);
        return false;
    }
    readEnd = static_cast<Socket>(s);
    writeEnd = readEnd;
    return true;
}

void StopChannel::request() {
    asked.store(true);
    if (writeEnd == NO_SOCKET) return;
    // Non-blocking: with datagrams already queued the socket is readable
    // whether this one fits or not.
    const char byte = 1;
    send(native(writeEnd), &byte, 1, 0);
}

bool StopChannel::waitFor(long ms) const {
    if (requested()) return true;
    if (readEnd == NO_SOCKET) {
        Sleep(static_cast<DWORD>(ms));
        return requested();
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(native(readEnd), &readable);
    timeval limit;
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    select(0, &readable, nullptr, nullptr, &limit);
    return requested();
}

}  // namespace platform

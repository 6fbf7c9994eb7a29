// A scriptable stand-in for the platform layer. Every call is recorded and
// answered from the hooks below; a hook left empty gives the default answer
// written next to it. reset() restores the defaults and clears the records.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/machine_config.h"
#include "platform/trusted_file.h"
#include "platform/private_store.h"
#include "platform/peer_owner.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace fake {

using platform::Socket;

struct ProgramStart {
    std::string file;
    std::string argument;
    std::string directory;
};

// Results as the real layers give them.
platform::SystemError error(platform::ErrorKind kind, int number);  // text "fake error <number>"
platform::IoResult transferred(std::size_t count);
platform::IoResult wouldBlock();
platform::IoResult peerClosed();
platform::IoResult failed(int number);

// The fake cryptography. Not SHA-256 and not ECDSA, only as the tests need
// them: fakeDigest is a fixed 32-byte mix of its input, and a fake
// signature of a message by a key is fakeDigest(message) followed by the
// key's x. The token rules run on it unchanged; the real primitives have
// their own tests (tests/platform/crypto_test.cpp).
platform::Sha256Digest fakeDigest(const std::string& data);
platform::P256Signature fakeSign(const platform::P256PublicKey& key, const std::string& message);

struct Platform {
    // --- sockets ---------------------------------------------------------
    platform::LibraryStart libraryStart = platform::LibraryStart::Started;
    int libraryStarts = 0;
    // default: a new handle counting up from 100
    std::function<Socket(platform::SystemError&)> openTcpSocket;
    std::function<bool(Socket)> setNonBlocking;  // default true
    std::function<bool(Socket)> claimPort;       // default true
    std::function<bool(Socket, const platform::Ipv4Endpoint&, platform::SystemError&)> bindSocket;  // true
    std::optional<platform::Ipv4Endpoint> bound;  // the address of the last bind that succeeded
    std::function<bool(Socket, int)> listenOn;  // default true
    // default: nothing pending
    std::function<platform::Accepted(Socket)> acceptConnection;
    std::function<bool(Socket, const platform::Ipv4Endpoint&, int, platform::SystemError&)>
        connectTo;                                       // true
    std::function<bool(Socket, int)> setReceiveTimeout;  // default true
    // default: all bytes sent, appended to sent[s]
    std::function<platform::IoResult(Socket, const char*, std::size_t)> sendBytes;
    // default: the peer's orderly close
    std::function<platform::IoResult(Socket, char*, std::size_t)> receiveBytes;
    // default: records the handle in closed
    std::function<void(Socket)> closeSocket;
    std::vector<Socket> sendingShut;  // every shutdownSending, in order; it succeeds
    // default: Ready
    std::function<platform::OwnerLookupOpening()> openPeerOwnerLookup;
    // Asked with any other own end than the listener's address (the last
    // bind's), the lookup finds no socket, as the system's does, and answers
    // Unavailable without consulting the hook. Default: SameUser, uid 1000
    // on both ends.
    std::function<platform::PeerOwner(Socket)> lookUpPeerOwner;
    std::vector<Socket> ownerLookups;
    std::vector<platform::Ipv4Endpoint> ownerLookupEnds;  // the own end each lookup was handed
    // default: none; a wait the test has not scripted ends the test program
    // with a message on the standard error
    std::function<platform::WaitResult(platform::WatchedSocket*, std::size_t, long)> waitReadable;

    std::map<Socket, std::string> sent;
    std::vector<Socket> closed;
    Socket nextSocket = 100;

    // --- folders ---------------------------------------------------------
    std::optional<std::string> userDataFolder;  // unset: the lookup fails
    std::optional<std::string> userConfigFolder;  // unset: the lookup fails
    std::vector<std::string> programFolders;
    char separator = '/';
    std::string suffix;  // executableSuffix()
    std::string manualPageCommand = "man zanfiroWebLauncher";  // manualPageCommand()

    // --- files (real files; the hooks let a test step in) ----------------
    std::function<void(const std::string& path)> afterAppendOpen;
    // default: reads the real file; a test may answer for the system instead
    std::function<platform::FileRead(const std::string& path, std::string& text, platform::SystemError&)>
        readSmallFile;
    std::vector<std::string> smallFileReads;  // every readSmallFile's path, in order
    // stampFile (keeper empty) and stampTrustedFile; default: a stamp of the
    // real file's type, size, modification time and permissions (Missing
    // when there is none). A test may answer for the system instead.
    std::function<platform::FileLook(const std::string& path, std::optional<platform::Keeper> keeper,
                                     platform::FileStamp& stamp)>
        stampFile;
    std::vector<std::string> stampedFiles;  // every stamp's path, in order
    // every removeFile ("remove <path>") and renameFile ("rename <from> <to>")
    std::vector<std::string> fileChanges;
    bool appendWritesFail = false;
    bool standardOutputIsTerminal = false;  // standardOutputIsTerminal()
    std::vector<std::string> printedForUser;  // every printForUser's text, in order

    // --- start links: cryptography, the store's lock, machine settings ---
    bool sha256Fails = false;
    // default: Valid when the signature is fakeSign(key, message), else Invalid
    std::function<platform::SignatureCheck(const platform::P256PublicKey&, const std::string&,
                                           const platform::P256Signature&)>
        verifySignature;
    int verifications = 0;
    // default: Locked (the fake lock excludes nobody)
    std::function<platform::FileLock::Attempt(const std::string& path)> tryLock;
    std::vector<std::string> lockAttempts;  // every tryLock's path
    // FileLock::isHeldFileAt; default: true while the lock is held
    std::function<bool(const std::string& path)> lockIsHeldFileAt;
    bool replaceFails = false;              // replaceFileWhole fails, the file keeps its content
    std::optional<std::string> machineConfigFolder;  // unset: the lookup fails
    // readTrustedFile's verdict on the file; default: Read. A verdict other
    // than Read is returned as it is; Read reads the real file (Missing when
    // there is none).
    std::function<platform::TrustedRead(const std::string& path, platform::Keeper keeper, std::string& why)>
        judgeTrustedFile;
    std::vector<std::string> trustedReads;  // every readTrustedFile's path

    // --- clocks ----------------------------------------------------------
    // Two clocks that a test moves apart, as a calendar set back or forward
    // moves the system's: the calendar (currentTime), which only the log's
    // stamps read, and the monotonic clock that every interval is measured on.
    std::time_t now = 1338534307;        // 2012-06-01 07:05:07 UTC
    std::int64_t monotonicMs = 1000000;  // monotonicMilliseconds()
    std::vector<unsigned> sleeps;        // every sleepMilliseconds, in order; none really sleeps

    // --- process ---------------------------------------------------------
    // default: the routine is kept in threadsStarted, not run; true
    std::function<bool(std::function<void()>&, platform::SystemError&)> startThread;
    std::vector<std::function<void()>> threadsStarted;
    // Thread::waitForEnd; default: the thread has ended (true). Every wait's
    // time-out is kept in threadEndWaits, in order.
    std::function<bool(int timeoutMs)> threadEnds;
    std::vector<int> threadEndWaits;
    // default: a stop request from outside with stopCode: runs onStop, then
    // returns
    std::function<platform::MainWait(const std::function<void()>& onStop)> waitOnMainThread;
    int stopCode = 0;
    int mainWaits = 0;
    int mainReleases = 0;  // releaseMainThread()

    // --- stop channel ------------------------------------------------------
    std::optional<platform::SystemError> stopChannelFailure;  // set: open() fails with it
    Socket stopWakeup = 90;                                   // the wake-up handle of every channel opened
    // Called in each StopChannel::waitFor after its pause is recorded in
    // sleeps, before it says whether a stop was asked for.
    std::function<void()> duringStopPause;
    int stopRequests = 0;
    // Called by StopChannel::request, on the requesting thread.
    std::function<void()> onStopRequest;
    bool programStartSucceeds = true;
    std::vector<ProgramStart> programStarts;
};

Platform& state();
void reset();

}  // namespace fake

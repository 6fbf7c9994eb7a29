/*
 * Implements the platform interface for tests over one process-wide Platform record, which state()
 * returns and reset() restores to its defaults. Most calls first run a scripted hook from that
 * record when one is set. Otherwise they take a default, such as success, the next socket number
 * or a closed peer, and record what was asked: sent bytes, closed sockets, owner lookups, program
 * starts. File and folder calls mostly act on real files through the C library and
 * std::filesystem. Every record and hook stays in place across calls until reset() replaces the
 * whole record.
 */
#include "fake/fake_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/stop_channel.h"

namespace fake {

// A function-local static, created on first use and shared by every fake call in the process.
Platform& state() {
    static Platform platform;
    return platform;
}

// Assigning a default-constructed Platform drops every hook, counter and record at once.
void reset() {
    state() = Platform{};
}

// The text carries the number, e.g. number 2 gives "fake error 2", so a test can find it in the
// log.
platform::SystemError error(platform::ErrorKind kind, int number) {
    return platform::SystemError{kind, number, "fake error " + std::to_string(number)};
}

// The status is left at the IoResult default; sendBytes uses this to report a whole length as
// sent.
platform::IoResult transferred(std::size_t count) {
    platform::IoResult result;
    result.count = count;
    return result;
}

platform::IoResult wouldBlock() {
    platform::IoResult result;
    result.status = platform::IoStatus::WouldBlock;
    return result;
}

platform::IoResult peerClosed() {
    platform::IoResult result;
    result.status = platform::IoStatus::Closed;
    return result;
}

// Always ErrorKind::Other, carrying the given number.
platform::IoResult failed(int number) {
    platform::IoResult result;
    result.status = platform::IoStatus::Failed;
    result.error = error(platform::ErrorKind::Other, number);
    return result;
}

platform::Sha256Digest fakeDigest(const std::string& data) {
    platform::Sha256Digest digest{};
    // FNV-1a over the data, four times with a different start: a stand-in
    // that any change of the input changes, nothing more.
    for (std::size_t part = 0; part < 4; ++part) {
        std::uint64_t hash = 1469598103934665603ULL ^ (part * 0x9E3779B97F4A7C15ULL);
        for (char c : data) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ULL;
        }
        // Part p fills digest bytes 8p to 8p+7, lowest byte of the hash first.
        for (std::size_t i = 0; i < 8; ++i) digest[part * 8 + i] = static_cast<unsigned char>(hash >> (8 * i));
    }
    return digest;
}

// The first 32 bytes are the message's fake digest and the last 32 are key.x. Without a hook,
// verifyP256Sha256 rebuilds this and compares, so only fakeSign's output for the same key and
// message is Valid.
platform::P256Signature fakeSign(const platform::P256PublicKey& key, const std::string& message) {
    platform::P256Signature signature{};
    const platform::Sha256Digest digest = fakeDigest(message);
    for (std::size_t i = 0; i < 32; ++i) {
        signature[i] = digest[i];
        signature[32 + i] = key.x[i];
    }
    return signature;
}

}  // namespace fake

namespace platform {

using fake::state;

// Counts every call. The scripted outcome is returned whatever it is; only Unavailable also sets
// the error.
LibraryStart startSocketLibrary(SystemError& error) {
    ++state().libraryStarts;
    if (state().libraryStart == LibraryStart::Unavailable) error = fake::error(ErrorKind::Other, 10091);
    return state().libraryStart;
}

// Without a hook, socket numbers are handed out in sequence from nextSocket.
Socket openTcpSocket(SystemError& error) {
    if (state().openTcpSocket) return state().openTcpSocket(error);
    return state().nextSocket++;
}

// A hook that says false stands for a system that refused: the error is
// the fake's own.
bool refusedUnless(bool done, SystemError& error, int number) {
    // Only a refusal writes error; on success the caller's error is left as it was.
    if (!done) error = fake::error(ErrorKind::Other, number);
    return done;
}

// Each hook-less step succeeds. Refusals get their own numbers (1 for this step, 2 for claimPort,
// 3 for listenOn, 4 for setReceiveTimeout), so a test can tell which step was refused.
bool setNonBlocking(Socket s, SystemError& error) {
    return refusedUnless(state().setNonBlocking ? state().setNonBlocking(s) : true, error, 1);
}
bool claimPort(Socket s, SystemError& error) {
    return refusedUnless(state().claimPort ? state().claimPort(s) : true, error, 2);
}
bool bindSocket(Socket s, const Ipv4Endpoint& local, SystemError& error) {
    // A hook sets its own error. The endpoint is kept in bound only when the bind succeeds, and
    // lookUpPeerOwner compares against it.
    const bool bound = state().bindSocket ? state().bindSocket(s, local, error) : true;
    if (bound) state().bound = local;
    return bound;
}
bool listenOn(Socket s, int backlog, SystemError& error) {
    return refusedUnless(state().listenOn ? state().listenOn(s, backlog) : true, error, 3);
}

// No hook: WouldBlock, as if no connection were pending.
Accepted acceptConnection(Socket listener) {
    if (state().acceptConnection) return state().acceptConnection(listener);
    Accepted none;
    none.status = IoStatus::WouldBlock;
    return none;
}

bool connectTo(Socket s, const Ipv4Endpoint& remote, int timeoutMs, SystemError& error) {
    return state().connectTo ? state().connectTo(s, remote, timeoutMs, error) : true;
}

bool setReceiveTimeout(Socket s, int timeoutMs, SystemError& error) {
    return refusedUnless(state().setReceiveTimeout ? state().setReceiveTimeout(s, timeoutMs) : true, error,
                         4);
}

// Default: appends to sent[s], a transcript per socket, and reports the full length, so every send
// delivers the whole answer.
IoResult sendBytes(Socket s, const char* data, std::size_t length) {
    if (state().sendBytes) return state().sendBytes(s, data, length);
    state().sent[s].append(data, length);
    return fake::transferred(length);
}

// Without a hook every read finds the peer closed.
IoResult receiveBytes(Socket s, char* buffer, std::size_t capacity) {
    return state().receiveBytes ? state().receiveBytes(s, buffer, capacity) : fake::peerClosed();
}

// A hook replaces the recording, so the sockets it handles do not appear in closed.
void closeSocket(Socket s) {
    if (state().closeSocket) return state().closeSocket(s);
    state().closed.push_back(s);
}

// Always succeeds and records the socket in sendingShut, where a test can see that a refused
// client's sending was ended.
bool shutdownSending(Socket s, SystemError&) {
    state().sendingShut.push_back(s);
    return true;
}

OwnerLookupOpening openPeerOwnerLookup() {
    if (state().openPeerOwnerLookup) return state().openPeerOwnerLookup();
    return OwnerLookupOpening{OwnerLookupStart::Ready, SystemError{}};
}

// The connection and the endpoint asked with are recorded before any check, so the failing case
// below is recorded too.
PeerOwner lookUpPeerOwner(Socket connection, const Ipv4Endpoint& local) {
    state().ownerLookups.push_back(connection);
    state().ownerLookupEnds.push_back(local);
    PeerOwner owner;
    owner.ownUid = 1000;
    // The connection's own end is the listener's address; asked with any
    // other, the system finds neither end and the check is off for it.
    const std::optional<Ipv4Endpoint>& listener = state().bound;
    // Matches only after a successful bind, and only when both address and port equal the bound
    // ones. With no bind at all, every lookup fails.
    if (!listener || local.address != listener->address || local.port != listener->port) {
        owner.error = failureWithoutNumber("netlink lookup: the kernel finds neither end");
        return owner;
    }
    // The hook is consulted only after the endpoint matched. Without a hook both uids are equal
    // and the status is SameUser.
    if (state().lookUpPeerOwner) return state().lookUpPeerOwner(connection);
    owner.status = PeerOwnerStatus::SameUser;
    owner.peerUid = 1000;
    return owner;
}

WaitResult waitReadable(WatchedSocket* sockets, std::size_t count, long timeoutMs) {
    // Whatever the hook returns is passed on unchanged.
    if (state().waitReadable) return state().waitReadable(sockets, count, timeoutMs);
    // No answer would be right: failing would end the server quietly, and
    // waiting would hang the test.
    std::fputs("fake platform: waitReadable called, but the test scripted no wait\n", stderr);
    std::abort();
}

// A folder the test leaves unset is not found: the reason is fake error 2.
bool userDataFolder(std::string& path, SystemError& error) {
    // Unset: NotFound with number 2. Set: the scripted value becomes the path.
    if (!state().userDataFolder) {
        error = fake::error(ErrorKind::NotFound, 2);
        return false;
    }
    path = *state().userDataFolder;
    return true;
}

// Returned as scripted and in order, so the test's first entry is the one zanfiroStartFor uses.
std::vector<std::string> programFolders() {
    return state().programFolders;
}

char pathSeparator() {
    return state().separator;
}
const char* executableSuffix() {
    // Both strings returned with c_str() point into the record and are valid only until it changes
    // or is reset.
    return state().suffix.c_str();
}
const char* manualPageCommand() {
    return state().manualPageCommand.c_str();
}

// Real folders and files: the log tests write below a temporary folder.
// A failure's reason is the C library's errno, as fake error <errno>.
bool makeDirectories(const std::string& path, SystemError& error) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    // create_directories' own result is ignored: success means a directory stands at path
    // afterwards, so an existing folder counts too. A failure carries the code left by these
    // calls, or ENOTDIR when there is none.
    if (std::filesystem::is_directory(path, code)) return true;
    error = fake::error(ErrorKind::Other, code ? code.value() : ENOTDIR);
    return false;
}

bool AppendFile::open(const std::string& path, SystemError& error) {
    // Any file already open is closed first.
    close();
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        error = fake::error(ErrorKind::Other, errno);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    std::fseek(file, 0, SEEK_END);
    // size_ starts at the file's current length, found by seeking to the end.
    size_ = std::ftell(file);
    // The hook runs only after a successful open.
    if (state().afterAppendOpen) state().afterAppendOpen(path);
    return true;
}

bool AppendFile::write(const std::string& text, SystemError& error) {
    std::FILE* file = reinterpret_cast<std::FILE*>(handle_);
    // Fails when the file is closed, when appendWritesFail is set, on a short write or on a failed
    // flush; every case reports ENOSPC. Because each write is flushed, the text is in the file
    // when the call returns.
    if (handle_ != CLOSED && !state().appendWritesFail &&
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0)
        return true;
    error = fake::error(ErrorKind::Other, ENOSPC);
    return false;
}

bool userConfigFolder(std::string& path, SystemError& error) {
    if (!state().userConfigFolder) {
        error = fake::error(ErrorKind::NotFound, 2);
        return false;
    }
    path = *state().userConfigFolder;
    return true;
}

namespace {

// A real file, read with the C library.
FileRead readRealFile(const std::string& path, std::size_t limit, std::string& text, SystemError& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        // A file that cannot be opened is Missing only if it does not exist; otherwise the read is
        // Failed with number 13.
        if (!std::filesystem::exists(path)) return FileRead::Missing;
        error = fake::error(ErrorKind::Other, 13);
        return FileRead::Failed;
    }
    std::string content;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    std::fclose(file);
    // The whole file is read before the limit is checked. A file over the limit is Failed with
    // number 27, and text is left untouched.
    if (content.size() > limit) {
        error = fake::error(ErrorKind::Other, 27);
        return FileRead::Failed;
    }
    text = content;
    return FileRead::Read;
}

// A real file's stamp: what std::filesystem tells of it.
FileLook stampRealFile(const std::string& path, FileStamp& stamp) {
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (!std::filesystem::exists(status)) return FileLook::Missing;
    // The stamp is the type and the permissions, then the size and the last write time for a
    // regular file. A change in any of them gives a different string.
    stamp.bytes = std::to_string(static_cast<int>(status.type())) + " " +
                  std::to_string(static_cast<unsigned>(status.permissions()));
    if (std::filesystem::is_regular_file(status)) {
        stamp.bytes += " " + std::to_string(std::filesystem::file_size(path, code)) + " " +
                       std::to_string(std::filesystem::last_write_time(path, code).time_since_epoch().count());
    }
    return FileLook::Stamped;
}

FileLook stampThroughHook(const std::string& path, std::optional<Keeper> keeper, FileStamp& stamp) {
    // Every stamp is recorded, hook or not. The hook also gets the keeper, which stampFile passes
    // as nullopt.
    state().stampedFiles.push_back(path);
    if (state().stampFile) return state().stampFile(path, keeper, stamp);
    return stampRealFile(path, stamp);
}

}  // namespace

// Neither form writes error; both go through stampThroughHook.
FileLook stampFile(const std::string& path, FileStamp& stamp, SystemError&) {
    return stampThroughHook(path, std::nullopt, stamp);
}

FileLook stampTrustedFile(const std::string& path, Keeper keeper, FileStamp& stamp, SystemError&) {
    return stampThroughHook(path, keeper, stamp);
}

FileRead readSmallFile(const std::string& path, std::size_t limit, std::string& text, SystemError& error) {
    state().smallFileReads.push_back(path);
    // The hook is not given limit, so a scripted read has no cap.
    if (state().readSmallFile) return state().readSmallFile(path, text, error);
    return readRealFile(path, limit, text, error);
}

// Real files: the rotation tests shift them below a temporary folder. Like
// Windows, a taken name is refused, so that a rotation that relies on
// replacing a file fails here too.
bool removeFile(const std::string& path, SystemError& error) {
    // The change is recorded before it is tried, so a failed removal shows too. A missing file is
    // NotFound.
    state().fileChanges.push_back("remove " + path);
    if (std::remove(path.c_str()) == 0) return true;
    error = fake::error(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Other, errno);
    return false;
}

bool renameFile(const std::string& from, const std::string& to, SystemError& error) {
    state().fileChanges.push_back("rename " + from + " " + to);
    std::error_code code;
    // Checked before the rename because std::rename may replace an existing target on POSIX.
    if (std::filesystem::exists(to, code)) {
        error = fake::error(ErrorKind::Other, EEXIST);
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = fake::error(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Other, errno);
    return false;
}

void writeStandardOutput(const std::string& text) {
    // The real stdout, flushed at once; nothing is recorded.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool standardOutputIsTerminal() {
    // Scripted, so the terminal notes are written only when a test sets this.
    return state().standardOutputIsTerminal;
}

void printForUser(const std::string& text) {
    // Collected for the test; nothing is printed.
    state().printedForUser.push_back(text);
}

void AppendFile::close() {
    // A second close finds CLOSED and returns; a close resets size_ to -1.
    if (handle_ == CLOSED) return;
    std::fclose(reinterpret_cast<std::FILE*>(handle_));
    handle_ = CLOSED;
    size_ = -1;
}

bool sha256(const std::string& data, Sha256Digest& digest, SystemError& error) {
    if (state().sha256Fails) {
        error = failureWithoutNumber("fake digest failed");
        return false;
    }
    digest = fake::fakeDigest(data);
    return true;
}

SignatureCheck verifyP256Sha256(const P256PublicKey& key, const std::string& message,
                                const P256Signature& signature, SystemError& error) {
    // Counts every verification. Only a hook's Unavailable gets an error text.
    ++state().verifications;
    if (state().verifySignature) {
        const SignatureCheck check = state().verifySignature(key, message, signature);
        if (check == SignatureCheck::Unavailable) error = failureWithoutNumber("fake library missing");
        return check;
    }
    return signature == fake::fakeSign(key, message) ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

FileLock::Attempt FileLock::tryLock(const std::string& path, SystemError& error) {
    state().lockAttempts.push_back(path);
    // Records the path. Without a hook every attempt locks; only Locked sets handle_, and Failed
    // gives number 37.
    const Attempt attempt = state().tryLock ? state().tryLock(path) : Attempt::Locked;
    if (attempt == Attempt::Locked) handle_ = 1;
    if (attempt == Attempt::Failed) error = fake::error(ErrorKind::Other, 37);
    return attempt;
}

void FileLock::release() {
    // Only forgets the handle; no file is touched.
    handle_ = CLOSED;
}

bool FileLock::isHeldFileAt(const std::string& path) const {
    if (handle_ == CLOSED) return false;
    // False once released. While held, it is true for any path unless a hook decides.
    return state().lockIsHeldFileAt ? state().lockIsHeldFileAt(path) : true;
}

// Real files: the store's tests read what was written.
// Any failure, the scripted one included, reads as a full disk.
bool replaceFileWhole(const std::string& path, const std::string& content, SystemError& error) {
    const std::string temporary = path + ".new";
    // Writes path + ".new" and renames it over path. Setting replaceFails skips the open, so path
    // keeps its old content.
    std::FILE* file = state().replaceFails ? nullptr : std::fopen(temporary.c_str(), "wb");
    bool written = file && std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (file && std::fclose(file) != 0) written = false;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = fake::error(ErrorKind::Other, ENOSPC);
    return false;
}

bool moveFileReplacing(const std::string& from, const std::string& to, SystemError& error) {
    // Plain std::rename, with errno as the fake number.
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = fake::error(ErrorKind::Other, errno);
    return false;
}

bool machineConfigFolder(std::string& path, SystemError& error) {
    if (!state().machineConfigFolder) {
        error = fake::error(ErrorKind::NotFound, 2);
        return false;
    }
    path = *state().machineConfigFolder;
    return true;
}

TrustedRead readTrustedFile(const std::string& path, Keeper keeper, std::size_t limit, std::string& text,
                            std::string& why) {
    state().trustedReads.push_back(path);
    if (state().judgeTrustedFile) {
        const TrustedRead verdict = state().judgeTrustedFile(path, keeper, why);
        // A hook's verdict other than Read is returned without reading; Read still reads the real
        // file.
        if (verdict != TrustedRead::Read) return verdict;
    }
    SystemError error;
    switch (readRealFile(path, limit, text, error)) {
        case FileRead::Read:
            return TrustedRead::Read;
        case FileRead::Missing:
            return TrustedRead::Missing;
        case FileRead::Failed:
            break;
    }
    // Only a failed read fills why; a missing file returns without it.
    why = path + " cannot be read: " + error.text;
    return TrustedRead::Failed;
}

std::time_t currentTime() {
    // Calendar time is whatever the test set in now; it never advances by itself.
    return state().now;
}

bool localTime(std::time_t when, std::tm& local) {
    // gmtime, so the fields are UTC whatever the machine's zone; they are copied out of its shared
    // result at once.
    std::tm* converted = std::gmtime(&when);
    if (!converted) return false;
    local = *converted;
    return true;
}

std::int64_t monotonicMilliseconds() {
    // Deadline-driven loops see time pass only when the test moves monotonicMs.
    return state().monotonicMs;
}

void sleepMilliseconds(unsigned milliseconds) {
    // Nothing sleeps; the length is recorded.
    state().sleeps.push_back(milliseconds);
}

struct Thread::State {};

Thread::~Thread() = default;

bool Thread::waitForEnd(int timeoutMs) {
    // A thread never started has no state_ and reports false without recording anything.
    if (!state_) return false;
    state().threadEndWaits.push_back(timeoutMs);
    return state().threadEnds ? state().threadEnds(timeoutMs) : true;
}

bool startThread(std::function<void()> routine, Thread& thread, SystemError& error) {
    if (state().startThread) {
        // With a hook, a refusal leaves thread without state. Without a hook the routine is stored
        // in threadsStarted, not run, for the test to call.
        if (!state().startThread(routine, error)) return false;
        thread.state_ = std::make_shared<Thread::State>();
        return true;
    }
    thread.state_ = std::make_shared<Thread::State>();
    state().threadsStarted.push_back(std::move(routine));
    return true;
}

MainWait waitOnMainThread(const std::function<void()>& onStop) {
    ++state().mainWaits;
    if (state().waitOnMainThread) return state().waitOnMainThread(onStop);
    // Without a hook, onStop runs at once and the wait ends as a stop request carrying the
    // scripted stopCode.
    onStop();
    return MainWait{MainWaitEnd::StopRequest, state().stopCode};
}

void releaseMainThread() {
    ++state().mainReleases;
}

StopChannel::~StopChannel() = default;

bool StopChannel::open(SystemError& error) {
    if (state().stopChannelFailure) {
        error = *state().stopChannelFailure;
        return false;
    }
    // Both ends are the one scripted socket, stopWakeup.
    readEnd = writeEnd = state().stopWakeup;
    return true;
}

void StopChannel::request() {
    ++state().stopRequests;
    // Counts the request and sets asked before the hook runs.
    asked.store(true);
    if (state().onStopRequest) state().onStopRequest();
}

bool StopChannel::waitFor(long ms) const {
    // Never waits: records ms as a sleep, runs the hook, then reports whether a stop was asked.
    state().sleeps.push_back(static_cast<unsigned>(ms));
    if (state().duringStopPause) state().duringStopPause();
    return requested();
}

void exitProcess(int code) {
    // Really ends the test process.
    std::exit(code);
}

bool startProgram(const std::string& file, const std::string& argument, const std::string& directory,
                  SystemError& error) {
    // Every start is recorded whatever its outcome; a refusal carries number 2.
    state().programStarts.push_back({file, argument, directory});
    if (!state().programStartSucceeds) error = fake::error(ErrorKind::Other, 2);
    return state().programStartSucceeds;
}

}  // namespace platform

/*
 * Plays the client's end of the channel on a Unix socket, from a script the tests set up. One
 * thread accepts connections and gives each its own session thread, which expects a greeting frame
 * and then answers request records from the stored files, texts and scanner settings. The tests
 * change and read that state from their own thread while sessions run, so the maps and lists are
 * guarded by one lock. Requested faults, such as a split record, stray bytes or a repeated reply,
 * are applied as the reply is written.
 */
#include "tests/terminalscan/TerminalPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fnmatch.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/ChannelRecord.h"

namespace vexa::test {

// The socket is listening before the thread starts, so a client may connect as soon as the
// constructor returns; until it is accepted it waits in the backlog.
TerminalPeer::TerminalPeer(const std::string& socketPath) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed, and the last byte is left out of the copy, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    // A failed socket call ends here as well, because bind refuses a descriptor of -1.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("peer cannot listen");
    thread_ = std::thread([this] { serve(); });
}

TerminalPeer::~TerminalPeer() {
    // Has to come before the join: the accept loop and the sessions run until they see this flag.
    // The listening socket is closed after the join, when nothing polls it any more.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

void TerminalPeer::setFile(const std::string& name, const std::string& bytes) {
    std::lock_guard g(lock_);
    files_[name] = bytes;
}

void TerminalPeer::setText(const std::string& command, const std::string& text) {
    std::lock_guard g(lock_);
    texts_[command] = text;
}

std::vector<std::string> TerminalPeer::commands() const {
    std::lock_guard g(lock_);
    return commands_;
}

// Gives the upload as it came over the channel, still packed if it was sent packed; file() gives
// the unpacked content. An unknown name and an empty upload both give an empty string.
std::string TerminalPeer::received(const std::string& name) const {
    std::lock_guard g(lock_);
    const auto it = received_.find(name);
    return it == received_.end() ? std::string() : it->second;
}

void TerminalPeer::setFileVersion(const std::string& name, const std::string& version) {
    std::lock_guard g(lock_);
    versions_[name] = version;
}

std::optional<std::string> TerminalPeer::file(const std::string& name) const {
    std::lock_guard g(lock_);
    const auto it = files_.find(name);
    return it == files_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::vector<std::pair<std::string, int>> TerminalPeer::runs() const {
    std::lock_guard g(lock_);
    return runs_;
}

namespace {

// A full-size record with a command that answers nothing. It serves as the keep-alive during a
// wait and as the filler sent ahead of a reply.
void sendDummy(int fd) {
    TTerminalChannelRecord dummy;
    dummy.SetCommand("(DUMMY)");
    platform::rdp::writeFrame(fd, std::string(reinterpret_cast<const char*>(dummy.bytes().data()), 344));
}

// Lowest byte first, for the width of the type: 262144 as a 32-bit value gives 00 00 04 00.
template <typename Int>
std::string littleEndian(Int v) {
    std::string bytes(sizeof(Int), '\0');
    for (std::size_t i = 0; i < sizeof(Int); ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace

// -1 means the command never reached fileOperation, which is where sizes are noted; a command
// answered from a set text does not get there.
std::int64_t TerminalPeer::blockSize(const std::string& command) const {
    std::lock_guard g(lock_);
    const auto it = blockSizes_.find(command);
    return it == blockSizes_.end() ? -1 : it->second;
}

// The caller holds the lock, so nothing in here may take it again. True means that a reply is due,
// even an empty one; false leaves the request unanswered.
bool TerminalPeer::fileOperation(const TTerminalChannelRecord& request, std::string& reply) {
    const std::string command = request.Command();
    const std::string name = request.FileName();
    blockSizes_[command] = request.BlockSize();
    const auto it = files_.find(name);
    if (command == "CLIENTFILE_EXISTS") {
        reply = littleEndian<std::int32_t>(it != files_.end() ? 1 : 0);
    } else if (command == "CLIENTFILE_SIZE") {
        // A missing file reports size 0, the same as an empty one.
        const auto size = it != files_.end() ? static_cast<std::int64_t>(it->second.size()) : 0;
        reply = littleEndian<std::int64_t>(size);
    } else if (command == "CLIENTFILE_VERSION") {
        // The client's short string: a length byte, 64 characters, zero padding.
        const std::string text = versions_.count(name) ? versions_[name].substr(0, 64) : std::string();
        // "2.4.1" becomes the byte 5, the five characters and 59 zeros, 65 bytes in all.
        reply = std::string(1, static_cast<char>(text.size())) + text;
        reply.resize(65, '\0');
    } else if (command == "CLIENTFILES_SELECT") {
        // Here the file name is a wildcard pattern. Its backslashes are matched as plain
        // characters, since they separate Windows path parts. With no match the reply is an empty
        // list, which is still sent.
        reply.clear();
        for (const auto& [file, bytes] : files_)
            if (::fnmatch(name.c_str(), file.c_str(), FNM_NOESCAPE) == 0) reply += file + "\r\n";
    } else if (command == "CLIENTFILE_DELETE") {
        if (it != files_.end()) files_.erase(it);
        return false;
    } else if (command == "CLIENTFILE_EXECUTE") {
        runs_.emplace_back(name, request.Execute());
        return false;
    } else {
        return false;
    }
    return true;
}

// Runs under the caller's lock. A packed upload starts with the marker and is unpacked first, so
// that a later download or size query sees the plain file.
void TerminalPeer::storeUpload(const std::string& name, const std::string& bytes) {
    static const std::string marker = "WTS$TRANSFER$ZIP";
    if (bytes.compare(0, marker.size(), marker) != 0) {
        files_[name] = bytes;
        return;
    }
    const auto* packed = reinterpret_cast<const Bytef*>(bytes.data() + marker.size());
    const uLong packedSize = bytes.size() - marker.size();
    std::string plain;
    // The unpacked size is not known in advance, so the buffer starts at a guess and doubles while
    // it proves too small: an upload of 1000 bytes tries 5024, then 10048.
    for (std::size_t room = 4 * bytes.size() + 1024;; room *= 2) {
        plain.assign(room, '\0');
        // Goes in as the room available and comes back as the number of bytes unpacked.
        uLongf size = plain.size();
        const int rc = ::uncompress(reinterpret_cast<Bytef*>(plain.data()), &size, packed, packedSize);
        if (rc == Z_OK) {
            plain.resize(size);
            break;
        }
        if (rc != Z_BUF_ERROR || room > (256u << 20)) return;  // a damaged upload is not stored
    }
    files_[name] = std::move(plain);
}

void TerminalPeer::serve() {
    std::vector<std::thread> sessions;
    while (!stop_) {
        // The short wait lets the loop look at the stop flag about every 50 ms; a plain accept
        // would block until the next client.
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        sessions.emplace_back([this, fd] { session(fd); });
    }
    // The session threads use this object, so they must end before serve returns and the
    // destructor goes on.
    for (auto& s : sessions) s.join();
}

void TerminalPeer::session(int fd) {
    std::string frame;
    // A connection that does not open with this greeting is closed without an answer.
    if (platform::rdp::readFrame(fd, frame, 2000) && frame == "VEXA_T2") {
        while (!stop_) {
            if (!platform::rdp::readFrame(fd, frame, 100)) {
                // A failed read can mean a time-out or a closed connection. Peeking one byte tells
                // them apart without taking it from the stream: 0 bytes on a readable socket means
                // closed.
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) {
                    char c;
                    if (::recv(fd, &c, 1, MSG_PEEK) == 0) break;  // the other side closed
                }
                continue;
            }
            if (frame.size() != TTerminalChannelRecord::kSize) continue;
            TTerminalChannelRecord request;
            std::memcpy(request.bytes().data(), frame.data(), frame.size());
            const std::string command = request.Command();
            {
                std::lock_guard g(lock_);
                commands_.push_back(request.FileName().empty() ? command : command + " " + request.FileName());
            }
            if (isScanCommand(command)) {
                if (!answerScan(fd)) break;
                continue;
            }
            if (command == "LOAD_SERVER_FILE") {  // the blocks of an upload follow, no reply
                std::string upload;
                // If a block stays away, the loop ends early and the part that arrived is stored
                // as the upload.
                for (std::int64_t i = 0; i < request.BlockCount(); ++i) {
                    if (!platform::rdp::readFrame(fd, frame, 5000)) break;
                    upload += frame;
                }
                std::lock_guard g(lock_);
                received_[request.FileName()] = upload;
                storeUpload(request.FileName(), upload);
                continue;
            }
            std::string data;
            bool answer = false;
            {
                std::lock_guard g(lock_);
                // The order decides who answers: a stored file, then a set text, then the built-in
                // file operations. A text set for CLIENTFILE_SIZE would thus replace the computed
                // size, and a download of an unknown file gets no reply.
                if (command == "LOAD_CLIENT_FILE" && files_.count(request.FileName())) {
                    data = files_[request.FileName()];
                    answer = true;
                } else if (texts_.count(command)) {
                    data = texts_[command];
                    answer = true;
                } else {
                    answer = fileOperation(request, data);
                }
            }
            if (!answer) continue;
            for (int i = 0; i < dummies_; ++i) sendDummy(fd);
            std::chrono::milliseconds delay, keepAlive;
            {
                std::lock_guard g(lock_);
                delay = replyDelay_;
                keepAlive = replyKeepAlive_;
            }
            if (delay.count() > 0 && !linger(fd, delay, keepAlive)) break;
            const std::int64_t block = 262144;
            // Rounded up: 300000 bytes make two blocks, and empty data makes none, so its reply is
            // the record alone.
            const std::int64_t count = (static_cast<std::int64_t>(data.size()) + block - 1) / block;
            TTerminalChannelRecord reply;
            reply.SetCommand(command);
            reply.SetFileName(request.FileName());
            reply.SetSize(static_cast<std::int64_t>(data.size()));
            reply.SetBlockSize(block);
            reply.SetBlockCount(count);
            const std::string record(reinterpret_cast<const char*>(reply.bytes().data()), 344);
            const std::optional<std::chrono::milliseconds> again = dueRepeat();
            // Reading and clearing in one step makes each fault hit a single reply.
            const std::size_t split = splitNext_.exchange(0), extra = overlongNext_.exchange(0);
            // A split of 100 sends frames of 100 and 244 bytes. A split at or beyond the record's
            // length has no effect.
            if (split > 0 && split < record.size()) {
                platform::rdp::writeFrame(fd, record.substr(0, split));
                platform::rdp::writeFrame(fd, record.substr(split));
            } else {
                platform::rdp::writeFrame(fd, record + std::string(extra, 'Z'));
            }
            bool complete = true, hangUp = false;
            for (std::int64_t i = 0; i < count; ++i) {
                if (cutAfter_ > 0 && i >= cutAfter_) {
                    complete = false;
                    hangUp = true;
                    break;
                }
                if (stallInBlock_) {
                    const std::string piece = data.substr(static_cast<std::size_t>(i * block), static_cast<std::size_t>(block));
                    // The header announces the whole piece but half of it follows: for a full
                    // block, 262144 announced and 131072 sent. It goes out by a direct send
                    // because writeFrame would send a frame whose length matches its data.
                    const std::string frame = littleEndian<std::uint32_t>(static_cast<std::uint32_t>(piece.size())) +
                                              piece.substr(0, piece.size() / 2);
                    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
                    // Holds the connection open in silence until the other side hangs up or the
                    // peer stops.
                    linger(fd, {}, {}, true);
                    complete = false;
                    hangUp = true;
                    break;
                }
                if (i > 0) {  // the client asks for every further block with the reply record
                    // The content of the request is not checked. If none comes, the download is
                    // dropped but the session goes on reading.
                    if (!platform::rdp::readFrame(fd, frame, 5000)) {
                        complete = false;
                        break;
                    }
                    ++echoes_;
                }
                const std::string piece = data.substr(static_cast<std::size_t>(i * block), static_cast<std::size_t>(block));
                std::size_t trail = 0;
                // The last block is tested first, so a file of one block takes the trail meant for
                // the end and leaves the one for a first block pending.
                if (i + 1 == count) trail = trailNext_.exchange(0);
                else if (i == 0) trail = trailFirst_.exchange(0);
                if (trail == 0) {
                    platform::rdp::writeFrame(fd, piece);
                } else {
                    // Block and stray frame leave in one send, so the stray bytes are on their way
                    // before the client can ask for the next block.
                    const std::string both = littleEndian<std::uint32_t>(static_cast<std::uint32_t>(piece.size())) +
                                             piece + littleEndian<std::uint32_t>(static_cast<std::uint32_t>(trail)) +
                                             std::string(trail, 'Z');
                    ::send(fd, both.data(), both.size(), MSG_NOSIGNAL);
                }
            }
            // A broken-off reply passes an empty record: nothing is sent again, but the repeat is
            // still counted as settled.
            if (again && !repeat(fd, *again, complete ? record : std::string(), data)) break;
            if (hangUp) break;
        }
    }
    ::close(fd);
}

std::optional<std::chrono::milliseconds> TerminalPeer::dueRepeat() {
    std::optional<std::chrono::milliseconds> after;
    std::lock_guard g(lock_);
    // Takes the single repeat and clears it in one step. While one is pending, the periodic count
    // below does not advance.
    after.swap(repeatNext_);
    // With 5, replies 5, 10, 15 and so on are repeated; forty replies give eight repeats.
    if (!after && repeatEvery_ > 0 && ++replies_ % repeatEvery_ == 0) after = repeatEveryAfter_;
    if (after) ++repeatsDue_;  // before the reply goes out, so a client that has it sees the repeat due
    return after;
}

bool TerminalPeer::repeat(int fd, std::chrono::milliseconds after, const std::string& record,
                          const std::string& data) {
    // Counts on leaving, whichever return is taken. A test waiting for the sent count to reach the
    // due count would otherwise hang on a repeat that failed.
    struct Counted {
        std::atomic<int>& n;
        ~Counted() { ++n; }
    } counted{repeatsSent_};
    if (record.empty()) return true;  // the reply itself broke off: nothing to repeat
    if (after.count() > 0 && !linger(fd, after, {})) return false;
    // Record and data in a row, without waiting for the echoes a request would send.
    bool sent = platform::rdp::writeFrame(fd, record);
    // Cut into the same blocks as the first time: 600000 bytes go as 262144, 262144 and 75712.
    for (std::size_t at = 0; sent && at < data.size(); at += 262144)
        sent = platform::rdp::writeFrame(fd, data.substr(at, 262144));
    return sent;
}

void TerminalPeer::setScanner(const Scanner& scanner) {
    std::lock_guard g(lock_);
    scanner_ = scanner;
}

// Builds a scan file: the number of documents, then for each its size, a 65-byte name field and
// its bytes. One document "a.jpg" holding "abc" takes 4 + 4 + 65 + 3 = 76 bytes.
std::string TerminalPeer::packDocuments(const std::vector<ScanDocument>& documents) {
    auto int32 = [](std::uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    std::string pack = int32(static_cast<std::uint32_t>(documents.size()));
    for (const auto& d : documents) {
        pack += int32(static_cast<std::uint32_t>(d.bytes.size()));
        // An empty document consists of its size field, with no name behind it.
        if (d.bytes.empty()) continue;
        std::string name(65, '\0');
        // The length byte stops at 64, the characters the field has room for, so the replacement
        // below keeps the field at 65 bytes.
        name[0] = static_cast<char>(std::min<std::size_t>(d.name.size(), 64));
        name.replace(1, static_cast<unsigned char>(name[0]), d.name.substr(0, 64));
        pack += name + d.bytes;
    }
    return pack;
}

// Takes the lock itself, so the session calls it before locking for the reply.
bool TerminalPeer::isScanCommand(const std::string& command) const {
    if (command == "TWAIN_ACQUIRE" || command == "CLIENT_SCAN_THREAD") return true;
    std::lock_guard g(lock_);
    for (const auto& c : scanner_.extraCommands)
        if (c == command) return true;
    return false;
}

// Waits while watching the connection. True means the time has passed; false means the other side
// hung up or the peer is stopping, and the caller should end the session. An endless wait can end
// only with false.
bool TerminalPeer::linger(int fd, std::chrono::milliseconds time, std::chrono::milliseconds keepAlive, bool endless) {
    const auto start = std::chrono::steady_clock::now();
    auto nextDummy = start + keepAlive;
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        // Tested before the keep-alive, so a wait of 6 s with one each second sends five, and the
        // reply takes the place of the sixth.
        if (!endless && now >= start + time) return true;
        if (keepAlive.count() > 0 && now >= nextDummy) {
            sendDummy(fd);
            // Advances from the planned time, not from now, so late wake-ups do not add up.
            nextDummy += keepAlive;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char c;
            if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;  // the other side hung up
            // Unread data makes poll return at once; without this pause the loop would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));   // data waits for the session
        }
    }
    return false;
}

bool TerminalPeer::answerScan(int fd) {
    ++scanRequests_;
    Scanner scanner;
    {
        std::lock_guard g(lock_);
        // Works on a copy, so the lock is free during the wait and a test can set up the next scan
        // meanwhile.
        scanner = scanner_;
    }
    // The user scans: the other side may give up meanwhile (it closes the channel).
    if (!linger(fd, scanner.delay, scanner.keepAlive, scanner.silent)) {
        // A wait ended by the peer's own shutdown is not counted as given up by the other side.
        if (!stop_) ++scansAbandoned_;
        return false;
    }
    if (stop_) return false;
    // Raw bytes, if set, replace the built pack, which lets a test deliver a malformed one.
    const std::string pack = scanner.rawPack.empty() ? packDocuments(scanner.documents) : scanner.rawPack;
    const std::string name = "C:\\Users\\scan\\VEXA_SCAN_" + std::to_string(scanRequests_) + ".JPGSET";
    TTerminalChannelRecord reply;
    reply.SetCommand("SCAN_DONE");
    if (!scanner.announceNothing) {
        // Stored before the reply is sent, because the client may ask for the file as soon as it
        // knows the name. setFile locks on its own, so the lock must not be held here.
        setFile(name, pack);
        reply.SetFileName(name);
        reply.SetSize(static_cast<std::int64_t>(pack.size()));
        reply.SetBlockSize(262144);
        if (!scanner.noBlockCount) reply.SetBlockCount((static_cast<std::int64_t>(pack.size()) + 262143) / 262144);
    }
    return platform::rdp::writeFrame(fd, std::string(reinterpret_cast<const char*>(reply.bytes().data()), 344));
}

}  // namespace vexa::test

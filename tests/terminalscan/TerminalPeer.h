#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexa {
class TTerminalChannelRecord;
}

namespace vexa::test {

// Stands in for the module on the Remote Desktop user's computer: listens on a local
// socket (the session's channel endpoint) and answers the scanning client's records.
class TerminalPeer {
public:
    explicit TerminalPeer(const std::string& socketPath);
    ~TerminalPeer();

    // Files the peer delivers on "LOAD_CLIENT_FILE"; texts it answers to other requests.
    void setFile(const std::string& name, const std::string& bytes);
    void setText(const std::string& command, const std::string& text);
    // "(DUMMY)" replies sent before every real reply.
    void setDummies(int n) { dummies_ = n; }
    // Hangs up after sending that many blocks of a download (0: never).
    void setCutAfterBlocks(int n) { cutAfter_ = n; }
    // Waits that long before each reply to a file or text request, sending a "(DUMMY)"
    // every keepAlive meanwhile when it is above 0.
    void setReplyDelay(std::chrono::milliseconds delay, std::chrono::milliseconds keepAlive = {}) {
        std::lock_guard g(lock_);
        replyDelay_ = delay;
        replyKeepAlive_ = keepAlive;
    }
    // Sends the next reply record (of a file or text request) as two frames, the first
    // holding that many bytes, the second the rest; once.
    void splitNextReply(std::size_t firstBytes) { splitNext_ = firstBytes; }
    // Sends the next reply record with that many stray bytes behind it in its frame; once.
    void overlongNextReply(std::size_t extraBytes) { overlongNext_ = extraBytes; }
    // Sends a frame of that many stray bytes right behind the last block of the next
    // download (in the same write, so it is there when the block is); once.
    void trailNextDownload(std::size_t strayBytes) { trailNext_ = strayBytes; }
    // The same behind the first block of the next download of more than one block, before
    // the other side asks for the second; once.
    void trailFirstBlock(std::size_t strayBytes) { trailFirst_ = strayBytes; }
    // Sends the next reply of a file or text request (its record and data) again, unasked,
    // that long after the reply; once.
    void repeatNextReply(std::chrono::milliseconds after) {
        std::lock_guard g(lock_);
        repeatNext_ = after;
    }
    // Sends every n-th reply (of a file or text request) again, unasked, that long after it
    // (0: none).
    void repeatEveryReply(int n, std::chrono::milliseconds after = {}) {
        std::lock_guard g(lock_);
        repeatEvery_ = n;
        repeatEveryAfter_ = after;
    }
    // Repeats due (counted before the reply to be repeated goes out) and done (counted once
    // the repeat is written, or given up on a hang-up or a broken reply).
    int repeatsDue() const { return repeatsDue_; }
    int repeatsSent() const { return repeatsSent_; }
    // Sends the first block of a download cut off inside its data, then stays silent
    // (without hanging up) until the other side does.
    void setStallInBlock(bool on) { stallInBlock_ = on; }

    // ---- the client's files (setFile fills them; uploads land there unpacked)
    // The version text the peer gives for a file ("CLIENTFILE_VERSION").
    void setFileVersion(const std::string& name, const std::string& version);
    // A client file as it stands now; nullopt when there is none.
    std::optional<std::string> file(const std::string& name) const;
    // The "CLIENTFILE_EXECUTE" requests: file name and execute byte.
    std::vector<std::pair<std::string, int>> runs() const;
    // The block size of the last file-operation request of that command; -1 when none came.
    std::int64_t blockSize(const std::string& command) const;

    // Commands received so far (with the file name after a blank when there is one).
    std::vector<std::string> commands() const;
    // The bytes of the last "LOAD_SERVER_FILE" upload for that client file name, as sent.
    std::string received(const std::string& name) const;
    int connections() const { return connections_; }
    // Number of echo records received between blocks.
    int echoes() const { return echoes_; }

    // ---- the scanner: answers the scan requests ("TWAIN_ACQUIRE", "CLIENT_SCAN_THREAD"
    // and any command listed in extraCommands) with one record naming a pack file, which
    // the client then fetches with "LOAD_CLIENT_FILE".
    struct ScanDocument {
        std::string name;
        std::string bytes;  // empty: a document of size 0 (its size field alone)
    };
    struct Scanner {
        std::vector<ScanDocument> documents;
        std::chrono::milliseconds delay{0};  // before the reply; a hang-up ends the wait
        std::chrono::milliseconds keepAlive{0};  // a "(DUMMY)" that often during the delay
        bool silent = false;                 // never answers
        bool announceNothing = false;        // replies with size 0 and block count 0
        bool noBlockCount = false;           // names the file and its size, block count 0
        std::string rawPack;                 // sent instead of the packed documents (broken packs)
        std::vector<std::string> extraCommands;
    };
    void setScanner(const Scanner& scanner);
    // The pack file of these documents, built here byte by byte.
    static std::string packDocuments(const std::vector<ScanDocument>& documents);
    int scanRequests() const { return scanRequests_; }
    // Scan requests whose connection the other side closed while the scanner worked.
    int scansAbandoned() const { return scansAbandoned_; }

private:
    bool isScanCommand(const std::string& command) const;
    // Waits for a while (for ever when endless) on the session fd, sending a "(DUMMY)"
    // every keepAlive when it is above 0; false when the other side hung up meanwhile or
    // the peer stops.
    bool linger(int fd, std::chrono::milliseconds time, std::chrono::milliseconds keepAlive, bool endless = false);
    // False when the other side hung up before the reply went out.
    bool answerScan(int fd);
    // Whether the reply about to go out is to be repeated, and after how long.
    std::optional<std::chrono::milliseconds> dueRepeat();
    // Sends a reply again (nothing when record is empty); false when the other side hung up.
    bool repeat(int fd, std::chrono::milliseconds after, const std::string& record, const std::string& data);

    // The answers of the file operations (exists, size, version, file list) and the
    // effects of delete and execute; false when the command has no reply. Under lock_.
    bool fileOperation(const TTerminalChannelRecord& request, std::string& reply);
    // An upload as the client stores it: unpacked when it came packed. Under lock_.
    void storeUpload(const std::string& name, const std::string& bytes);
    void serve();
    void session(int fd);
    int listenFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> echoes_{0};
    std::atomic<int> dummies_{0};
    std::atomic<int> cutAfter_{0};
    std::atomic<bool> stallInBlock_{false};
    std::atomic<std::size_t> splitNext_{0};
    std::atomic<std::size_t> overlongNext_{0};
    std::atomic<std::size_t> trailNext_{0};
    std::atomic<std::size_t> trailFirst_{0};
    std::optional<std::chrono::milliseconds> repeatNext_;
    int repeatEvery_ = 0;
    std::chrono::milliseconds repeatEveryAfter_{0};
    std::atomic<int> replies_{0};
    std::atomic<int> repeatsDue_{0};
    std::atomic<int> repeatsSent_{0};
    std::chrono::milliseconds replyDelay_{0};
    std::chrono::milliseconds replyKeepAlive_{0};
    mutable std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> texts_;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> received_;
    // the scanner's part
    Scanner scanner_;
    std::atomic<int> scanRequests_{0};
    std::atomic<int> scansAbandoned_{0};
    std::map<std::string, std::string> versions_;
    std::vector<std::pair<std::string, int>> runs_;
    std::map<std::string, std::int64_t> blockSizes_;
};

}  // namespace vexa::test

#include "terminalscan/TerminalClient.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <chrono>
#include <mutex>
#include <thread>

#include "framework/streams/CompressStream.h"
#include "framework/streams/FileStream.h"
#include "framework/streams/Stream.h"
#include "framework/strings/ServicesStringHelper.h"
#include "platform/base/WaitTime.h"
#include "platform/text/CodePage.h"
#include "terminalscan/CappedReply.h"
#include "terminalscan/LocalPaths.h"
#include "terminalscan/RemoteSession.h"

namespace vexa {

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kOpenTimeOut = 30000;
constexpr std::int64_t kBlockSize = 262144;

struct ClientData {
    ClientData() { version.bytes[0] = 1; }
    std::mutex lock;
    TTerminalClientVersion version;
    TTerminalClient_UserInfo userInfo;
    std::int32_t state = -1;
};

ClientData& clientData() {
    static ClientData d;
    return d;
}

std::recursive_mutex& exchangeLock() { return TerminalExchangeLock(); }

using Released = TReleaseOnNormalEnd;

// Switches the progress display on for a transfer and off again however it ends.
struct ProgressShown {
    ITerminalProgress* sink;
    ProgressShown(ITerminalProgress* s, const char* caption, const char* verb) : sink(s) {
        if (sink) sink->SetProgressInfo(true, caption, verb);
    }
    ~ProgressShown() {
        if (!sink) return;
        try {
            sink->SetProgressInfo(false, "", "");
        } catch (...) {
            // a display never breaks a transfer
        }
    }
    void report(std::int64_t position, std::int64_t maximal) const {
        if (!sink) return;
        try {
            sink->DoProgress(position, maximal);
        } catch (...) {
        }
    }
};

void writeRecord(const TChannelHandle& h, const TTerminalChannelRecord& r) { WriteChannelRecord(h, r); }

}  // namespace

std::recursive_mutex& TerminalExchangeLock() {
    static std::recursive_mutex m;
    return m;
}

bool ChannelQuiet(const TChannelHandle& h) { return h && !h->Broken() && !h->InputWaiting(); }

void HandBackChannel(const TChannelHandle& h) {
    // A byte already here belongs to no exchange: such a channel is not handed on.
    if (ChannelQuiet(h)) VirtualChannelRelease(h);
}

void RenewIfNotQuiet(TChannelHandle& h) {
    if (!h || ChannelQuiet(h)) return;
    h.reset();  // closed here, so the fresh open cannot get it back from the holder
    h = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);
}

TReleaseOnNormalEnd::~TReleaseOnNormalEnd() {
    if (!drop_ && std::uncaught_exceptions() == exceptions_) HandBackChannel(h_);
}

void WriteChannelRecord(const TChannelHandle& h, const TTerminalChannelRecord& r) {
    std::uint32_t written = 0;
    if (!VirtualChannelWrite(h, r.bytes().data(), TTerminalChannelRecord::kSize, written) ||
        written < TTerminalChannelRecord::kSize)
        RaiseNotInstalled();
}

ETerminalNotInstalled::ETerminalNotInstalled()
    : Exception("Terminal Server Extention Library ist nicht installiert oder Verbindung konnte nicht hergestellt "
                "werden.") {}

void RaiseNotInstalled() { throw ETerminalNotInstalled(); }

const TChannelHandle& CheckChannel(const TChannelHandle& h) {
    if (!h) RaiseNotInstalled();
    return h;
}

void ClearClientVersion() {
    auto& d = clientData();
    std::lock_guard g(d.lock);
    d.version = TTerminalClientVersion{};
    d.version.bytes[0] = 1;
}

TTerminalClientVersion ClientVersion() {
    auto& d = clientData();
    std::lock_guard g(d.lock);
    return d.version;
}

TTerminalClient_UserInfo ClientUserInfo() {
    auto& d = clientData();
    std::lock_guard g(d.lock);
    return d.userInfo;
}

std::int32_t ClientState() {
    auto& d = clientData();
    std::lock_guard g(d.lock);
    return d.state;
}

std::chrono::milliseconds ReplySilenceBound(const std::string& ACommand, std::uint32_t ATimeOut) {
    // A person choosing a folder or files at the client: nothing comes until the choice is
    // made, so such a reply may take as long as that of a file transfer.
    const bool answeredByPerson = ACommand == "CLIENT_SELECTDIRECTORY" || ACommand == "CLIENTFILES_SELECT";
    auto bound = std::max(2 * std::chrono::milliseconds(ATimeOut), kReplySilenceFloor);
    if (answeredByPerson) bound = std::max(bound, kPersonReplySilence);
    return bound;
}

TReplyRead ReadReplyRecord(const TChannelHandle& h, TTerminalChannelRecord& ARecord,
                           std::chrono::milliseconds ASilence, const std::function<bool()>& Cancelled) {
    auto silentUntil = std::chrono::steady_clock::now() + ASilence;
    // One byte more than a record: a frame that holds more shows itself.
    std::array<unsigned char, TTerminalChannelRecord::kSize + 1> frame;
    for (;;) {
        if (Cancelled && Cancelled()) return TReplyRead::None;
        const auto now = std::chrono::steady_clock::now();
        if (!h || h->Broken() || now >= silentUntil) return TReplyRead::None;
        // A cancellable wait reads in short slices, so that a cancel is seen at once; a read
        // that ends before a frame begins leaves the channel usable.
        auto slice = platform::CeilWait(silentUntil - now);
        if (Cancelled) slice = std::min<std::chrono::milliseconds>(slice, 100ms);
        // A short reply keeps the rest of the record: the marker tells it from a keep-alive
        // that came before it.
        ARecord.SetCommand("XX");
        std::uint32_t n = 0;
        if (!VirtualChannelRead(h, static_cast<std::uint32_t>(slice.count()), frame.data(),
                                static_cast<std::uint32_t>(frame.size()), n))
            continue;
        if (n > TTerminalChannelRecord::kSize) return TReplyRead::None;
        std::copy_n(frame.begin(), n, ARecord.bytes().begin());
        if (n > 0 && ARecord.Command() != "(DUMMY)")
            return n == TTerminalChannelRecord::kSize ? TReplyRead::Whole : TReplyRead::Short;
        silentUntil = std::chrono::steady_clock::now() + ASilence;  // the client is alive
    }
}

namespace {

// Reads one block of BlockLength bytes, handing every piece to Sink as it arrives, so
// that no block (whose size the client names) is ever gathered in memory whole. A
// failed or empty read, or a piece that runs past the block, raises RaiseNotInstalled.
template <typename SinkFn>
void readBlock(const TChannelHandle& h, std::uint32_t ATimeOut, std::int64_t BlockLength, SinkFn&& Sink) {
    std::string buffer(static_cast<std::size_t>(kBlockSize), '\0');
    std::int64_t received = 0;
    while (received < BlockLength) {
        std::uint32_t n = 0;
        if (!VirtualChannelRead(h, ATimeOut, buffer.data(), static_cast<std::uint32_t>(buffer.size()), n) || n == 0)
            RaiseNotInstalled();
        if (n > BlockLength - received) RaiseNotInstalled();
        Sink(std::string_view(buffer.data(), n));
        received += n;
    }
}

}  // namespace

void ReadChannelBlocks(const TChannelHandle& h, std::uint32_t ATimeOut, std::string& Target, std::int64_t BlockLength) {
    readBlock(h, ATimeOut, BlockLength, [&Target](std::string_view piece) { Target.append(piece); });
}

namespace {

// The exchange behind every download: the announced blocks go to Sink as they arrive,
// so a large file never sits in memory whole. Begin runs once the reply announced data.
template <typename BeginFn, typename SinkFn>
bool downloadFromClient(const std::string& FileName, std::uint32_t ATimeOut, const std::string& AResponseType,
                        std::string* ReadedFile, ITerminalProgress* Progress, BeginFn&& Begin, SinkFn&& Sink) {
    std::lock_guard exchange(exchangeLock());
    if (ReadedFile) ReadedFile->clear();
    const TChannelHandle h = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);
    Released release{h};
    CheckChannel(h);

    TTerminalChannelRecord record;
    record.SetCommand(AResponseType);
    record.SetFileName(FileName);
    record.SetBlockSize(kBlockSize);
    record.SetSize(0);
    writeRecord(h, record);

    // The reply; the client may send "(DUMMY)" records while it works, each of which
    // restarts the wait. A client silent for the bound is taken for gone.
    const TReplyRead got = ReadReplyRecord(h, record, ReplySilenceBound(AResponseType, ATimeOut));
    if (got == TReplyRead::None) RaiseNotInstalled();
    // A short reply is taken as it came, but the rest of its record may still be on its
    // way: the channel is not handed on to the next exchange.
    if (got == TReplyRead::Short) release.Drop();
    const TTerminalChannelRecord reply = record;
    if (reply.Size() <= 0) return false;
    if (reply.Size() > 2147483647 || reply.BlockSize() <= 0) RaiseNotInstalled();  // beyond 32-bit transfers
    // Size, block size and block count must agree: more blocks would let the client push
    // data without end, fewer would leave the file short.
    if (reply.BlockCount() != (reply.Size() + reply.BlockSize() - 1) / reply.BlockSize()) RaiseNotInstalled();

    if (ReadedFile) *ReadedFile = reply.FileName();
    Begin(reply.Size());
    ProgressShown shown(Progress, "Datei vom Client", "gelesen");
    const std::int64_t count = reply.BlockCount();
    std::int64_t received = 0;
    for (std::int64_t i = 1; i <= count; ++i) {
        const std::int64_t length = i < count ? reply.BlockSize() : reply.Size() - (count - 1) * reply.BlockSize();
        readBlock(h, ATimeOut, length, [&](std::string_view piece) {
            Sink(piece);
            received += static_cast<std::int64_t>(piece.size());
            shown.report(received, reply.Size());
        });
        if (i < count) {
            // The client sends a block only when asked for it: bytes already here belong to
            // no block of this transfer, and the blocks asked for next could not be told
            // from them.
            if (!ChannelQuiet(h)) RaiseNotInstalled();
            writeRecord(h, reply);  // asks for the next block
        }
    }
    shown.report(reply.Size(), reply.Size());
    return true;
}

}  // namespace

bool ReadStreamFromClient(std::string& Destination, const std::string& FileName, std::uint32_t ATimeOut,
                          const std::string& AResponseType, std::string* ReadedFile, ITerminalProgress* Progress) {
    std::string data;
    const bool got = downloadFromClient(
        FileName, ATimeOut, AResponseType, ReadedFile, Progress,
        [&](std::int64_t size) { data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, 8388608))); },
        [&](std::string_view piece) { data += piece; });
    if (got) Destination = std::move(data);
    return got;
}

bool ReadStreamFromClient(TStream& Destination, const std::string& FileName, std::uint32_t ATimeOut,
                          const std::string& AResponseType, std::string* ReadedFile, ITerminalProgress* Progress) {
    return downloadFromClient(
        FileName, ATimeOut, AResponseType, ReadedFile, Progress,
        [&](std::int64_t) {
            Destination.SetSize(0);
            Destination.SetPosition(0);
        },
        [&](std::string_view piece) {
            const auto length = static_cast<std::int64_t>(piece.size());
            if (Destination.Write(piece.data(), length) != length) RaiseNotInstalled();  // disk full
        });
}

bool CopyFileFromClientToServer(const std::string& ALocalClientFilename, const std::string& ATSServerFilename,
                                ITerminalProgress* Progress, std::uint32_t ATimeOut) {
    namespace fs = std::filesystem;
    const fs::path target(ExpandEnvVars(ATSServerFilename));
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (fs::is_directory(target, ec)) return false;
    // The data goes to a fresh name beside the target and replaces it only when whole:
    // a broken transfer never leaves a truncated file nor loses the old one. The file is
    // made as a plain create would make the target, so the umask gives its mode.
    struct Temp {
        std::string name;
        bool keep = false;
        ~Temp() {
            if (!keep && !name.empty()) ::unlink(name.c_str());
        }
    } temp;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && temp.name.empty(); ++attempt) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string name = target.string() + ".";
        for (int i = 0; i < 8; ++i) name += digits[random() & 15u];
        name += ".vexatmp";
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            temp.name = std::move(name);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (temp.name.empty()) return false;
    bool got;
    {
        TFileStream file(temp.name, TFileMode::fmOpenReadWrite);
        got = ReadStreamFromClient(file, ALocalClientFilename, ATimeOut, "LOAD_CLIENT_FILE", nullptr, Progress);
    }
    // Nothing delivered: the target is an empty file, as after an empty transfer.
    if (::rename(temp.name.c_str(), target.c_str()) != 0) return false;
    temp.keep = true;
    return got;
}

std::unique_ptr<TStream> StreamForDownload(std::int64_t AnnouncedSize) {
    if (AnnouncedSize > 8388608) return std::make_unique<TFileStreamTemp>(".vexatmp");
    return std::make_unique<TMemoryStream>();
}

std::string RequestClientText(const std::string& AResponseType, const std::string& FileName) {
    if (ClientVersion().Version() < 10) return {};
    TCappedReply data(kQueryReplyLimit);
    if (!ReadStreamFromClient(data, FileName, 2000, AResponseType) || data.Bytes().empty()) return {};
    return TServicesStringHelper::Trim(platform::ansiToUtf8(data.Bytes()));
}

bool SendRecord(const TTerminalChannelRecord& ARecord) {
    std::lock_guard exchange(exchangeLock());
    const TChannelHandle h = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);
    Released release{h};
    CheckChannel(h);
    writeRecord(h, ARecord);
    return true;
}

bool WriteStreamToClient(TStream& ASource, const std::string& FileName, std::uint8_t Execute,
                         ITerminalProgress* Progress) {
    const std::int64_t sourceSize = ASource.Size();
    if (sourceSize <= 0) return false;
    // The client counts in 32 bits: a larger file is refused before anything is sent.
    if (sourceSize > 2147483647) return false;
    try {
        std::lock_guard exchange(exchangeLock());
        TChannelHandle h = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);
        Released release{h};
        std::this_thread::sleep_for(100ms);
        // The client may have sent something during the pause: the request goes out on a
        // channel where nothing waits.
        RenewIfNotQuiet(h);
        CheckChannel(h);
        ProgressShown shown(Progress, "Datei zum Client", "geschrieben");

        std::string extension;
        if (const auto dot = FileName.find_last_of('.'); dot != std::string::npos) extension = FileName.substr(dot);
        for (auto& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string payload;
        bool packed = false;
        if (ClientVersion().Version() >= 7 && extension != ".KZP" && extension != ".ZIP") {
            try {
                TMemoryStream m;
                ASource.SetPosition(0);
                m.CopyFrom(ASource, sourceSize);
                CompressStreamInPlace(m, {});
                payload = "WTS$TRANSFER$ZIP" + m.Bytes();
                packed = true;
            } catch (...) {
                packed = false;  // the plain file goes instead
            }
        }
        const std::int64_t size = packed ? static_cast<std::int64_t>(payload.size()) : sourceSize;
        TTerminalChannelRecord record;
        record.SetCommand("LOAD_SERVER_FILE");
        record.SetFileName(FileName);
        record.SetExecute(Execute);
        record.SetSize(size);
        record.SetBlockSize(kBlockSize);
        record.SetBlockCount((size + kBlockSize - 1) / kBlockSize);
        writeRecord(h, record);

        // The plain source streams block by block; only a packed file sits in memory.
        ASource.SetPosition(0);
        std::string block;
        for (std::int64_t sent = 0; sent < size;) {
            const std::int64_t length = std::min(kBlockSize, size - sent);
            const char* bytes;
            if (packed) {
                bytes = payload.data() + sent;
            } else {
                block.resize(static_cast<std::size_t>(length));
                ASource.ReadBuffer(block.data(), length);
                bytes = block.data();
            }
            std::uint32_t written = 0;
            if (!VirtualChannelWrite(h, bytes, static_cast<std::uint32_t>(length), written) ||
                written != static_cast<std::uint32_t>(length))
                RaiseNotInstalled();
            sent += length;
            shown.report(sent, size);
        }
        shown.report(size, size);
        return true;
    } catch (...) {
        return false;
    }
}

bool SendCommand(const std::string& ACommand, const std::string& AFileName) {
    // A text of the caller's own goes only to a client that knows such commands.
    if (!CheckMinimalVersion(3)) return false;
    return SendClientCommand(ACommand, AFileName);
}

bool SendClientCommand(const std::string& ACommand, const std::string& AFileName, std::uint8_t Execute,
                       std::int64_t BlockSize) {
    TTerminalChannelRecord record;
    record.SetCommand(ACommand);
    record.SetFileName(AFileName);
    record.SetExecute(Execute);
    record.SetBlockSize(BlockSize);
    return SendRecord(record);
}

bool CheckMinimalVersion(std::int32_t MinVersion) { return ClientVersion().Version() >= MinVersion; }

ERemoteScanModulMissing::ERemoteScanModulMissing() : Exception("RemoteScanModul VexaTS_Twain.dll nicht installiert") {}

void CheckTwainInstalled() {
    if (!ClientVersion().TwainInstalled()) throw ERemoteScanModulMissing();
}

bool ConnectTerminalClient() {
    std::lock_guard exchange(exchangeLock());
    ClearClientVersion();
    if (!RemoteSession()) return false;
    ClearClientVersion();
    bool successful = false;
    for (int pass = 1; pass <= 4; ++pass) {
        successful = false;
        bool raised = false;
        try {
            TChannelHandle h;
            for (int attempt = 1; attempt <= 4 && !h; ++attempt) {
                if (attempt > 1) std::this_thread::sleep_for(100ms);
                h = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);
            }
            if (h) {
                Released release{h};
                TTerminalChannelRecord record;
                record.SetCommand("VERSION");
                record.SetBlockSize(kBlockSize);
                record.SetSize(0);
                writeRecord(h, record);
                successful = true;
            }
            if (successful) {
                // The version file is a few hundred bytes: a client naming more is refused.
                TCappedReply reply(kQueryReplyLimit);
                for (int attempt = 1; attempt <= 4; ++attempt) {
                    if (attempt > 1) std::this_thread::sleep_for(100ms);
                    if (ReadStreamFromClient(reply, "VEXATERM$VERSION", TTerminalClientVersion::kSize, "LOAD_CLIENT_FILE"))
                        break;
                }
                const std::string& stream = reply.Bytes();
                if (stream.size() >= TTerminalClientVersion::kSize) {
                    auto& d = clientData();
                    std::lock_guard g(d.lock);
                    std::copy_n(stream.begin(), TTerminalClientVersion::kSize, d.version.bytes.begin());
                }
                TTerminalClient_UserInfo info;
                auto store = [&info] {
                    auto& d = clientData();
                    std::lock_guard g(d.lock);
                    d.userInfo = info;
                };
                store();
                try {
                    info.CLIENT_STATION_ID = RequestClientText("CLIENT_STATION_ID", "");
                    store();
                    info.CLIENT_COMPUTER_NAME = RequestClientText("CLIENT_COMPUTER_NAME", "");
                    store();
                    info.CLIENT_USER_NAME = RequestClientText("CLIENT_USER_NAME", "");
                    store();
                } catch (...) {
                    // the names found so far stay
                }
            }
        } catch (...) {
            successful = false;
            raised = true;
            std::this_thread::sleep_for(100ms);
        }
        if (successful || !raised) break;
    }
    return successful;
}

void ResetTerminalClient() {
    {
        auto& d = clientData();
        std::lock_guard g(d.lock);
        d.state = -1;
    }
    ClearClientVersion();
}

bool CheckTerminalClient(bool AReset) {
    try {
        if (AReset) ResetTerminalClient();
        if (ClientState() < 0) {
            std::int32_t answer = 0;
            if (RemoteSession()) {
                try {
                    answer = ConnectTerminalClient() ? 1 : 0;
                } catch (...) {
                    answer = 0;
                }
            }
            auto& d = clientData();
            std::lock_guard g(d.lock);
            d.state = answer;
        }
        return ClientState() == 1;
    } catch (...) {
        return false;
    }
}

}  // namespace vexa

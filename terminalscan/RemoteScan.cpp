#include "terminalscan/RemoteScan.h"

#include <unistd.h>

#include <thread>

#include "framework/core/Format.h"
#include "framework/streams/FileStream.h"
#include "framework/streams/Stream.h"
#include "framework/vxthread/VxThread.h"
#include "terminalscan/LocalPaths.h"
#include "terminalscan/ScanPack.h"
#include "terminalscan/ScannerSettings.h"

namespace vexa {

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kOpenTimeOut = 30000;
constexpr std::int64_t kBlockSize = 262144;
constexpr char kWaitingCaption[] = "Warte auf Scandokument....";
constexpr char kStartLine[] = "Start Scannen...";
constexpr char kClosedLine[] = "SCAN Closed";

TTerminalChannelRecord scanRequest(const std::string& command) {
    TTerminalChannelRecord record;
    record.SetCommand(command);
    record.SetBlockSize(kBlockSize);
    record.SetSize(0);
    return record;
}

}  // namespace

// The wait of a threaded scan: writes the scan request on the channel it was given,
// waits for the reply record and hands the rest to the sink's thread. It owns the
// channel until it ends: a whole reply hands it back to the holder, anything else
// (failed write, silence, cancel, a short reply) closes it.
class TWaitingThread : public Tvx_Thread {
public:
    TWaitingThread(TRemoteScan& owner, TChannelHandle channel, std::chrono::milliseconds timeOut,
                   const std::string& command)
        : owner_(owner), channel_(std::move(channel)), timeOut_(timeOut), record_(scanRequest(command)) {}

    void Cancel() { cancelled_ = true; }

protected:
    void Execute() override {
        ITerminalScanSink& sink = owner_.sink_;
        sync([&] {
            sink.SetChannelHandle(channel_);
            sink.SetAction(kWaitingCaption);
            sink.AddLogLine(kStartLine);
        });
        try {
            success_ = exchange();
        } catch (...) {
            success_ = false;
        }
        if (success_ && wholeReply_ && !cancelled_) HandBackChannel(channel_);
        channel_.reset();  // the last reference: a channel not handed back is closed here
        // Whether the user cancelled is asked when the hand-over runs: a cancel that came
        // after the reply still keeps the result from being fetched.
        sync([&] {
            sink.SetChannelHandle(nullptr);
            sink.SetAction("");
            owner_.DoScanFinished(success_, record_, cancelled_.load());
        });
        sync([&] { sink.ScanThreadEnded(); });
    }

private:
    void sync(const std::function<void()>& fn) {
        try {
            owner_.sink_.Synchronize([this, &fn] {
                // Marks the sink's thread as busy for this thread while fn runs: waiting
                // for the scan thread from in here could never end.
                owner_.handOverThread_ = std::this_thread::get_id();
                struct Cleared {
                    std::atomic<std::thread::id>& id;
                    ~Cleared() { id = std::thread::id(); }
                } cleared{owner_.handOverThread_};
                fn();
            });
        } catch (...) {
            // a report never ends the scan thread
        }
    }

    // Sleeps, waking early on cancel; false when cancelled.
    bool pause(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (!cancelled_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return true;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(20ms, end - now));
        }
        return false;
    }

    bool exchange() {
        // The channel carries one exchange at a time; waiting for the lock stays
        // cancellable.
        std::unique_lock lock(TerminalExchangeLock(), std::defer_lock);
        while (!lock.try_lock())
            if (!pause(20ms)) return false;
        // The channel was opened before this thread got the lock: what arrived on it
        // since answers nothing this scan asks, so the request goes out on a fresh one.
        RenewIfNotQuiet(channel_);
        if (!channel_) return false;
        std::uint32_t written = 0;
        if (!VirtualChannelWrite(channel_, record_.bytes().data(), TTerminalChannelRecord::kSize, written) ||
            written < TTerminalChannelRecord::kSize)
            return false;
        if (!pause(200ms)) return false;
        const TReplyRead got = ReadReplyRecord(channel_, record_, timeOut_, [this] { return cancelled_.load(); });
        // A short reply is the scan's answer, but the rest of its record may still follow.
        wholeReply_ = got == TReplyRead::Whole;
        return got != TReplyRead::None;
    }

    TRemoteScan& owner_;
    TChannelHandle channel_;
    const std::chrono::milliseconds timeOut_;
    TTerminalChannelRecord record_;  // the request, overwritten by the reply
    std::atomic<bool> cancelled_{false};
    bool success_ = false;
    bool wholeReply_ = false;
};

std::string ThreadedScanCommand() {
    return ClientVersion().Version() < 15 || TwainSetUp().Version() != TwainVersionNew ? "CLIENT_SCAN_THREAD"
                                                                                         : "TWAIN_ACQUIRE";
}

TRemoteScan::TRemoteScan(ITerminalScanSink& sink) : sink_(sink) {}

TRemoteScan::~TRemoteScan() {
    try {
        CancelScan();
        WaitForScan();
    } catch (...) {
    }
}

std::unique_ptr<TStream> TRemoteScan::StreamFromRequest(const std::string& ARequest) {
    sink_.SetAction(kWaitingCaption);
    sink_.AddLogLine(kStartLine);
    struct Done {
        ITerminalScanSink& sink;
        ~Done() {
            try {
                sink.SetChannelHandle(nullptr);
                sink.SetAction("");
            } catch (...) {
            }
        }
    } done{sink_};
    std::lock_guard exchange(TerminalExchangeLock());
    TTerminalChannelRecord record = scanRequest(ARequest);
    {
        const TChannelHandle h = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);
        TReleaseOnNormalEnd release{h};
        CheckChannel(h);
        WriteChannelRecord(h, record);
        std::this_thread::sleep_for(200ms);
        // No reply means no scan, not an empty one.
        const TReplyRead got = ReadReplyRecord(h, record, scanTimeOut_);
        if (got == TReplyRead::None) RaiseNotInstalled();
        if (got == TReplyRead::Short) release.Drop();  // the rest of the record may follow
    }
    std::unique_ptr<TStream> result = StreamForDownload(record.Size());
    // The file the reply names is fetched whatever its block count says (only the
    // threaded scan goes by that); a reply naming no file has nothing to fetch.
    if (!record.FileName().empty())
        ReadStreamFromClient(*result, record.FileName(), kFileTransferTimeOut, "LOAD_CLIENT_FILE", nullptr, &sink_);
    result->SetPosition(0);
    return result;
}

bool TRemoteScan::TwainSelectSource() {
    CheckTwainInstalled();
    const bool fresh = ClientVersion().Version() >= 15 && TwainSetUp().Version() == TwainVersionNew;
    std::lock_guard exchange(TerminalExchangeLock());
    SendClientCommand(fresh ? "TWAIN_SELECT_SOURCE" : "CLIENT_SCANSELECT", "", 0, kBlockSize);
    std::this_thread::sleep_for(500ms);  // the client opens its dialog
    return true;
}

void TRemoteScan::TwainAcquireObsolet() {
    CheckTwainInstalled();
    {
        std::lock_guard g(threadLock_);
        if (thread_ && !thread_->Finished()) throw Exception("Ein Scan läuft bereits");
        thread_.reset();
    }
    {
        // The probe: no channel raises to the caller before any thread exists.
        std::lock_guard exchange(TerminalExchangeLock());
        const TChannelHandle probe = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);
        TReleaseOnNormalEnd release{probe};
        CheckChannel(probe);
    }
    try {
        TChannelHandle h = VirtualChannelOpen(kTerminalChannelName, kOpenTimeOut);  // the probe's channel
        CheckChannel(h);
        auto thread = Tvx_Thread::Create<TWaitingThread>(true, *this, std::move(h), scanTimeOut_, ThreadedScanCommand());
        {
            std::lock_guard g(threadLock_);
            thread_ = thread;
        }
        thread->Start();
    } catch (...) {
        {
            std::lock_guard g(threadLock_);
            thread_.reset();
        }
        // No thread: the scan ends here, and its end is reported like any other.
        try {
            sink_.ScanThreadEnded();
            sink_.AddLogLine(kClosedLine);
            sink_.ScanClosed();
        } catch (...) {
        }
    }
}

bool TRemoteScan::Scanning() const {
    std::lock_guard g(threadLock_);
    return thread_ && thread_->Started() && !thread_->Finished();
}

void TRemoteScan::CancelScan() {
    std::lock_guard g(threadLock_);
    if (thread_) thread_->Cancel();
}

void TRemoteScan::WaitForScan(const std::function<void()>& whileWaiting) {
    std::shared_ptr<TWaitingThread> thread;
    {
        std::lock_guard g(threadLock_);
        thread = thread_;
    }
    // Neither the scan thread itself nor a hand-over it waits for can wait for it.
    if (!thread || thread->ThreadID() == std::this_thread::get_id() || handOverThread_ == std::this_thread::get_id())
        return;
    while (!thread->WaitFor(10ms))
        if (whileWaiting) whileWaiting();
}

void TRemoteScan::DoScanFinished(bool success, const TTerminalChannelRecord& reply, bool cancelled) {
    try {
        if (success && !cancelled && reply.BlockCount() > 0) {
            struct Removed {
                std::string name;
                ~Removed() { ::unlink(name.c_str()); }
            } pack{MakeClientTempFileName(".JPGSET")};
            TFileStream file(pack.name, TFileMode::fmOpenReadWrite);
            if (ReadStreamFromClient(file, reply.FileName(), kFileTransferTimeOut, "LOAD_CLIENT_FILE", nullptr, &sink_) &&
                file.Size() > 4) {
                ReadScanPack(file, [this](TMemoryStream& m, const std::string& name) {
                    sink_.AddLogLine("SCAN " + name + " erhalten " +
                                     Format("%.0n KiB", {static_cast<double>(m.Size()) / 1024.0}));
                    sink_.TwainFetched(m, name);
                });
            }
        }
    } catch (const std::exception& e) {
        // The scan still ends as every scan does; the log keeps what went wrong.
        try {
            sink_.AddLogLine(e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        sink_.AddLogLine(kClosedLine);
        sink_.ScanClosed();
    } catch (...) {
    }
}

}  // namespace vexa

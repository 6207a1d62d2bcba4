#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/streams/Stream.h"
#include "terminalscan/ChannelRecord.h"
#include "terminalscan/TerminalClient.h"

namespace vexa {

class TWaitingThread;

// Where a scan reports to. The scan window is one such sink; the protocol itself has
// no window. Every call but Synchronize comes from the sink's own thread.
class ITerminalScanSink : public ITerminalProgress {
public:
    // The caption of the running step ("Warte auf Scandokument....", empty when done).
    virtual void SetAction(const std::string& text) = 0;
    virtual void AddLogLine(const std::string& text) = 0;
    // The channel a threaded scan waits on is set (cancel is possible) or gone (null).
    virtual void SetChannelHandle(const TChannelHandle& h) = 0;
    // One scanned document: M positioned at 0, freed when the call returns.
    virtual void TwainFetched(TMemoryStream& M, const std::string& DocumentName) = 0;
    // A threaded scan has ended, however it ended.
    virtual void ScanClosed() = 0;
    // The scan thread has ended (or could not start): the window hides itself.
    virtual void ScanThreadEnded() = 0;
    // Runs fn in the sink's own thread and waits for it (the scan thread hands every
    // report over this way). Exceptions of fn come back to the caller.
    virtual void Synchronize(const std::function<void()>& fn) = 0;
};

// The client's scanning over the channel "VEXA_T2": the blocking scan request, the
// choice of the scan source, and the threaded scan whose document pack is delivered
// document by document to the sink. One object per sink; it owns the scan thread. The
// sink outlives the scan: a window is destroyed only after the scan's events returned
// (deleteLater from OnScanCloseEvent, never delete).
class TRemoteScan {
public:
    static constexpr std::chrono::milliseconds kScanTimeOut{600000};

    explicit TRemoteScan(ITerminalScanSink& sink);
    // Cancels a running scan and waits for its thread; the sink's Synchronize must not
    // need the destroying thread by then (a window cancels with WaitForScan first).
    ~TRemoteScan();
    TRemoteScan(const TRemoteScan&) = delete;
    TRemoteScan& operator=(const TRemoteScan&) = delete;

    // The scan time-out bounds the client's silence while the user scans: each of its
    // "(DUMMY)" keep-alives restarts it.
    //
    // Blocking scan request: writes ARequest, waits for the record naming the result file
    // and fetches the file it names, whatever its block count says (above 8388608 bytes
    // into a temporary ".vexatmp" file, else into memory). The caller owns the stream. A
    // failed or short write, or no reply in time, raises ETerminalNotInstalled; a reply
    // that names no file gives an empty stream.
    std::unique_ptr<TStream> StreamFromRequest(const std::string& ARequest);
    std::unique_ptr<TStream> TwainAcquireNew() { return StreamFromRequest("TWAIN_ACQUIRE"); }
    // Lets the user choose the scanner on the client ("TWAIN_SELECT_SOURCE" for a client of
    // version 15 or more with the new scanner set-up, else "CLIENT_SCANSELECT"); raises
    // ERemoteScanModulMissing without the client's scanning module.
    bool TwainSelectSource();

    // Threaded scan: checks the scanning module and the channel (both raise), then starts
    // the scan thread and returns at once. The thread asks for the scan, waits for the
    // reply, then the sink's thread fetches the pack when the reply announces blocks and
    // delivers its documents; ScanClosed fires in every outcome, also when the thread
    // cannot start or the pack is broken (after the whole documents before the break).
    void TwainAcquireObsolet();
    // A threaded scan is running (its thread has not ended).
    bool Scanning() const;
    // Stops the wait of a running scan: the thread closes its channel (never handing it
    // back, so no late reply reaches the next exchange) and ends soon; nothing is fetched.
    void CancelScan();
    // Waits for the scan thread to end, calling whileWaiting between short waits (a
    // window processes its events there, so the thread's hand-overs can run). Returns at
    // once inside a hand-over of the scan (a cancel clicked while the result is fetched):
    // the thread waits for that hand-over and ends by itself afterwards.
    void WaitForScan(const std::function<void()>& whileWaiting = {});

    std::chrono::milliseconds ScanTimeOut() const { return scanTimeOut_; }
    // Tests shorten the wait for the scanner.
    void SetScanTimeOut(std::chrono::milliseconds t) { scanTimeOut_ = t; }

private:
    friend class TWaitingThread;
    // Runs in the sink's thread after the scan thread's wait: fetches and unpacks the
    // result, then "SCAN Closed" and ScanClosed.
    void DoScanFinished(bool success, const TTerminalChannelRecord& reply, bool cancelled);

    ITerminalScanSink& sink_;
    std::chrono::milliseconds scanTimeOut_ = kScanTimeOut;
    mutable std::mutex threadLock_;
    std::shared_ptr<TWaitingThread> thread_;
    std::atomic<std::thread::id> handOverThread_{};  // the sink's thread while it runs a hand-over
};

// The command of a threaded scan: "TWAIN_ACQUIRE" for a client of version 15 or more
// with the new scanner set-up, else "CLIENT_SCAN_THREAD".
std::string ThreadedScanCommand();

}  // namespace vexa

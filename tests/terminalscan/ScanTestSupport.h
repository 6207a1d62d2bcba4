#pragma once
// What the scan tests share: a remote session on the scripted peer, the peer's version
// file and a sink that records what a scan reports.
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/RemoteScan.h"
#include "terminalscan/RemoteSession.h"
#include "terminalscan/TerminalClient.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa::test {

// The process runs in a remote session whose channel is the peer's socket, for the life
// of the object; the client check, the held channel and the session values start afresh.
struct ScanSession {
    explicit ScanSession(const std::string& socket) {
        ::setenv(platform::rdp::kChannelSocketVariable, socket.c_str(), 1);
        restart();
    }
    ~ScanSession() {
        ::unsetenv(platform::rdp::kChannelSocketVariable);
        restart();
    }
    static void restart() {
        ChannelHolder().ReNew();
        InitializeIpRemote();
        ResetTerminalClient();
    }
};

// The client's version file: that version, with the scanning module installed.
inline std::string ScanClientVersionFile(std::int32_t version, bool twain = true) {
    std::string bytes(276, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((version >> (8 * i)) & 0xFF);
    bytes[260] = twain ? 1 : 0;
    return bytes;
}

// A peer that passes the handshake as a client of that version.
inline void PrepareScanPeer(TerminalPeer& peer, std::int32_t version, bool twain = true) {
    peer.setFile("VEXATERM$VERSION", ScanClientVersionFile(version, twain));
    for (const char* name : {"CLIENT_STATION_ID", "CLIENT_COMPUTER_NAME", "CLIENT_USER_NAME"}) peer.setText(name, "x");
}

// Records a scan's reports; Synchronize runs the hand-over at once in the scan thread.
struct RecordingScanSink : ITerminalScanSink {
    std::recursive_mutex lock;
    std::vector<std::string> log, actions;
    std::vector<std::pair<std::string, std::string>> documents;  // name, bytes
    int channelSets = 0, channelClears = 0, closed = 0, ended = 0;

    void SetProgressInfo(bool, const std::string&, const std::string&) override {}
    void DoProgress(std::int64_t, std::int64_t) override {}
    void SetAction(const std::string& text) override {
        std::lock_guard g(lock);
        actions.push_back(text);
    }
    void AddLogLine(const std::string& text) override {
        std::lock_guard g(lock);
        log.push_back(text);
    }
    void SetChannelHandle(const TChannelHandle& h) override {
        std::lock_guard g(lock);
        ++(h ? channelSets : channelClears);
    }
    void TwainFetched(TMemoryStream& M, const std::string& DocumentName) override {
        std::lock_guard g(lock);
        documents.emplace_back(DocumentName, M.Bytes());
    }
    void ScanClosed() override {
        std::lock_guard g(lock);
        ++closed;
    }
    void ScanThreadEnded() override {
        std::lock_guard g(lock);
        ++ended;
    }
    void Synchronize(const std::function<void()>& fn) override {
        std::lock_guard g(lock);
        fn();
    }
};

}  // namespace vexa::test

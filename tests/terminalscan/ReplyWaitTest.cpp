// How long this side waits for the client: a reply wait is bounded by the client's
// silence, so a client that has gone quiet fails the request within its bound while a
// slow one that sends keep-alives is waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "terminalscan/ClientFiles.h"
#include "terminalscan/TerminalClient.h"
#include "tests/support/TempDir.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The process in a session with the peer, after a handshake as a client of version 14.
class WaitSession {
public:
    WaitSession() : peer_((dir_ / "peer.sock").string()), session_((dir_ / "peer.sock").string()) {
        test::PrepareScanPeer(peer_, 14);
        handshake_ = CheckTerminalClient(false);
    }
    test::TerminalPeer& peer() { return peer_; }
    const test::TempDir& dir() const { return dir_; }
    bool answered() const { return handshake_; }

private:
    test::TempDir dir_;
    test::TerminalPeer peer_;
    test::ScanSession session_;
    bool handshake_ = false;
};

TEST(ReplyWait, ASilentClientFailsTheRequestWithinItsBound) {
    struct Case {
        const char* what;
        std::function<void(test::TerminalPeer&)> silence;
        std::function<void(const test::TempDir&)> request;
        std::chrono::milliseconds bound;
    };
    const auto silentPeer = [](test::TerminalPeer& peer) { peer.setReplyDelay(1h); };
    const std::vector<Case> cases{
        // Twice the transfer's time-out: 6 s, where the whole wait used to be 30 s.
        {"file download", silentPeer,
         [](const test::TempDir& dir) {
             CopyFileFromClientToServer("C:\\scan\\doc.pdf", (dir / "doc.pdf").string(), nullptr, 3000);
         },
         6000ms},
        // Queries and texts ask with 2000 ms: their bound is the floor of 5 s (was 20 s).
        {"query", silentPeer, [](const test::TempDir&) { FileFromClientExists("C:\\scan\\doc.pdf"); },
         kReplySilenceFloor},
        {"text", silentPeer, [](const test::TempDir&) { ClientUSER_ID(); }, kReplySilenceFloor},
        // A block cut off in its data fails one time-out after its header (was two).
        {"block cut off in its data", [](test::TerminalPeer& peer) { peer.setStallInBlock(true); },
         [](const test::TempDir& dir) {
             CopyFileFromClientToServer("C:\\scan\\doc.pdf", (dir / "doc.pdf").string(), nullptr, 3000);
         },
         3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WaitSession s;
        ASSERT_TRUE(s.answered());
        s.peer().setFile("C:\\scan\\doc.pdf", std::string(300000, 'd'));
        s.peer().setText("CLIENT_USER_ID", "S-1-5-21-7");
        c.silence(s.peer());
        const auto start = Clock::now();
        EXPECT_THROW(c.request(s.dir()), ETerminalNotInstalled);
        const auto took = Clock::now() - start;
        EXPECT_LT(took, c.bound + 2s);
        EXPECT_GE(took, c.bound);  // never before the client had its time
        EXPECT_FALSE(ChannelHolder().Holding());  // a late reply never reaches the next exchange
    }
}

TEST(ReplyWait, KeepAlivesAndLongerBoundsCarryASlowClient) {
    WaitSession s;
    ASSERT_TRUE(s.answered());
    auto& peer = s.peer();
    const std::string file(300000, 'k');
    peer.setFile("C:\\scan\\doc.pdf", file);
    peer.setText("CLIENT_SELECTDIRECTORY", "D:\\Ablage");

    // Silent longer than its bound of 5 s, but with a keep-alive every second.
    peer.setReplyDelay(6s, 1s);
    ASSERT_TRUE(CopyFileFromClientToServer("C:\\scan\\doc.pdf", (s.dir() / "doc.pdf").string(), nullptr, 2000));
    EXPECT_EQ(test::readFile(s.dir() / "doc.pdf"), file);

    // The version file is asked for with 276 ms: a reply after 2 s is within its floor.
    peer.setReplyDelay(2s);
    std::string version;
    ASSERT_TRUE(ReadStreamFromClient(version, "VEXATERM$VERSION", 276, "LOAD_CLIENT_FILE"));
    EXPECT_EQ(version.size(), 276u);

    // A person choosing a folder: silent for longer than a plain text request may be.
    peer.setReplyDelay(kReplySilenceFloor + 1s);
    std::string directory = "D:\\";
    ASSERT_TRUE(DirectoryFromClientSelect(directory));
    EXPECT_EQ(directory, "D:\\Ablage");
    EXPECT_EQ(peer.connections(), 1);  // no wait broke the channel
}

}  // namespace
}  // namespace vexa

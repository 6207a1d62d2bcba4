#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "terminalscan/ClientFiles.h"
#include "terminalscan/TerminalClient.h"
#include "tests/support/TempDir.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(std::size_t n, int seed) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 253);
    return b;
}

// A client of version 14 on the scripted peer, after the handshake.
struct SplitRig {
    SplitRig() {
        test::PrepareScanPeer(peer, 14);
        session.emplace(socket);
        answered = CheckTerminalClient(true);
    }
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer{socket};
    std::optional<test::ScanSession> session;
    bool answered = false;
};

// The exchange that gets the damaged reply may fail in any way; only what follows counts.
template <typename Fn>
void tolerated(Fn&& fn) {
    try {
        fn();
    } catch (const ETerminalNotInstalled&) {
    }
}

TEST(TerminalReply, AReplyRecordSplitOrOverlongNeverShiftsTheNextAnswers) {
    SplitRig rig;
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    peer.setFile("C:\\docs\\a.pdf", std::string(300000, 'a'));
    peer.setFileVersion("C:\\docs\\a.pdf", "2.4.1");
    peer.setText("CLIENTFILE_MD5", "0CC175B9C0F1B6A831C399E269772661");
    struct Case {
        std::size_t split;     // bytes in the first frame of the reply record
        std::size_t overlong;  // stray bytes behind the record in its frame
        std::size_t trail;     // a stray frame of that many bytes behind the reply's data
    } cases[] = {{1, 0, 0},   {4, 0, 0},   {55, 0, 0},  {100, 0, 0}, {311, 0, 0}, {312, 0, 0}, {320, 0, 0},
                 {330, 0, 0}, {336, 0, 0}, {343, 0, 0}, {0, 1, 0},   {0, 100, 0}, {0, 0, 1},   {0, 0, 344}};
    for (const auto& c : cases) {
        SCOPED_TRACE("split " + std::to_string(c.split) + " overlong " + std::to_string(c.overlong) + " trail " +
                     std::to_string(c.trail));
        const int connections = peer.connections();
        if (c.split > 0) peer.splitNextReply(c.split);
        if (c.overlong > 0) peer.overlongNextReply(c.overlong);
        if (c.trail > 0) peer.trailNextDownload(c.trail);
        tolerated([] { FileFromClientExists("C:\\docs\\a.pdf"); });
        // Each of the next exchanges gets its own answer, all on one fresh channel.
        EXPECT_EQ(FileFromClientSize("C:\\docs\\a.pdf"), 300000);
        EXPECT_EQ(FileFromClientMD5("C:\\docs\\a.pdf"), "0CC175B9C0F1B6A831C399E269772661");
        EXPECT_EQ(FileFromClientVersion("C:\\docs\\a.pdf"), "2.4.1");
        EXPECT_EQ(peer.connections(), connections + 1);
    }
}

TEST(TerminalReply, AfterASplitFirstReplyEveryDownloadGetsOnlyItsOwnFile) {
    SplitRig rig;
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    const std::string a = bytesOf(600000, 1), b = bytesOf(300, 2), c = bytesOf(262144 + 5, 3);
    peer.setFile("C:\\in\\a.txt", a);
    peer.setFile("C:\\in\\b.txt", b);
    peer.setFile("C:\\in\\c.bin", c);
    for (const std::size_t split : {100u, 330u, 343u}) {
        SCOPED_TRACE(split);
        const fs::path out = rig.dir / ("out" + std::to_string(split));
        peer.splitNextReply(split);
        bool gotA = false;
        tolerated([&] { gotA = CopyFileFromClientToServer("C:\\in\\a.txt", (out / "a.txt").string()); });
        EXPECT_FALSE(gotA);  // its reply never came whole
        EXPECT_TRUE(CopyFileFromClientToServer("C:\\in\\b.txt", (out / "b.txt").string()));
        EXPECT_TRUE(CopyFileFromClientToServer("C:\\in\\c.bin", (out / "c.bin").string()));
        EXPECT_TRUE(test::readFile(out / "b.txt") == b);
        EXPECT_TRUE(test::readFile(out / "c.bin") == c);  // never another file's bytes
    }
}

}  // namespace
}  // namespace vexa

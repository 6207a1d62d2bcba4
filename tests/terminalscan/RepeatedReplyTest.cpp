#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "terminalscan/ClientFiles.h"
#include "terminalscan/TerminalClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/terminalscan/TerminalPeer.h"

// A client that sends a reply again, unasked, after the exchange it answered has ended:
// the bytes reach the channel while it is held for the next exchange, and must never be
// taken for that exchange's answer.
namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bytesOf(std::size_t n, int seed) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 11 + static_cast<std::size_t>(seed)) % 241);
    return b;
}

// A client of version 14 on the scripted peer, after the handshake.
struct RepeatRig {
    RepeatRig() {
        test::PrepareScanPeer(peer, 14);
        session.emplace(socket);
        answered = CheckTerminalClient(true);
    }
    // Every repeat the peer owes has reached the channel.
    bool repeatsArrived() const {
        return test::waitUntil([this] { return peer.repeatsSent() == peer.repeatsDue(); });
    }
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer{socket};
    std::optional<test::ScanSession> session;
    bool answered = false;
};

TEST(RepeatedReply, AReplySentAgainWhileTheChannelIsHeldNeverAnswersTheNextRequest) {
    RepeatRig rig;
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    const std::string a = bytesOf(170, 1), b = bytesOf(300, 2);
    peer.setFile("a.txt", a);
    peer.setFile("b.txt", b);
    peer.setFile("big600k.bin", bytesOf(600000, 3));
    const fs::path out = rig.dir / "out";
    struct Case {
        const char* what;
        std::function<void()> repeated;  // the exchange whose reply comes again 100 ms later
        std::function<void()> next;      // the exchanges after the repeat arrived
    } cases[] = {
        {"size", [] { EXPECT_EQ(FileFromClientSize("a.txt"), 170); },
         [] {
             EXPECT_EQ(FileFromClientSize("big600k.bin"), 600000);
             EXPECT_FALSE(FileFromClientExists("nothere"));
         }},
        {"file", [&] { EXPECT_TRUE(CopyFileFromClientToServer("a.txt", (out / "a.txt").string())); },
         [&] {
             EXPECT_TRUE(CopyFileFromClientToServer("b.txt", (out / "b.txt").string()));
             EXPECT_TRUE(test::readFile(out / "b.txt") == b);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.repeatNextReply(100ms);
        c.repeated();
        ASSERT_TRUE(rig.repeatsArrived());
        const int connections = peer.connections();
        c.next();
        // The held channel went with the stray reply; the answers came on a fresh one.
        EXPECT_EQ(peer.connections(), connections + 1);
    }
    EXPECT_TRUE(test::readFile(out / "a.txt") == a);
}

// Four threads ask in turn; every fifth reply comes again, at once or 30 ms later (after
// the exchange has handed its channel back). Each thread keeps the exchanges of the others
// out until the repeat of its own reply (if it has one) is on the channel, so that the
// next exchange always finds it there.
TEST(RepeatedReply, UnderFourThreadsARepeatedReplyShiftsNoAnswer) {
    RepeatRig rig;
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) peer.setFile("f" + std::to_string(i), bytesOf(100 + 37 * i, i));
    for (const auto after : {0ms, 30ms}) {
        SCOPED_TRACE(after.count());
        const int due = peer.repeatsDue();
        peer.repeatEveryReply(5, after);
        std::atomic<int> shifted{0}, stuck{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    const int file = (t * 3 + i) % kFiles;
                    std::lock_guard exchange(TerminalExchangeLock());
                    try {
                        if (i % 3 == 2) {
                            if (FileFromClientExists("nothere")) ++shifted;
                        } else if (FileFromClientSize("f" + std::to_string(file)) != 100 + 37 * file) {
                            ++shifted;
                        }
                    } catch (const ETerminalNotInstalled&) {
                        ++shifted;
                    }
                    if (!rig.repeatsArrived()) ++stuck;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(shifted, 0);
        EXPECT_EQ(stuck, 0);
        EXPECT_EQ(peer.repeatsDue() - due, 8);
    }
}

// A client that sends the second block before it is asked for: those bytes are there
// before this side asks, and the transfer fails instead of taking them for the block (here
// they are exactly as long as the block, so nothing else would give them away).
TEST(RepeatedReply, BytesBeforeTheRequestForTheNextBlockFailTheTransfer) {
    RepeatRig rig;
    ASSERT_TRUE(rig.answered);
    auto& peer = rig.peer;
    const std::string two = bytesOf(300000, 4), other = bytesOf(200, 5);
    peer.setFile("two.bin", two);
    peer.setFile("other.bin", other);
    const fs::path out = rig.dir / "out";
    peer.trailFirstBlock(300000 - 262144);
    EXPECT_THROW(CopyFileFromClientToServer("two.bin", (out / "two.bin").string()), ETerminalNotInstalled);
    EXPECT_FALSE(fs::exists(out / "two.bin"));
    EXPECT_TRUE(CopyFileFromClientToServer("two.bin", (out / "two.bin").string()));
    EXPECT_TRUE(CopyFileFromClientToServer("other.bin", (out / "other.bin").string()));
    EXPECT_TRUE(test::readFile(out / "two.bin") == two);
    EXPECT_TRUE(test::readFile(out / "other.bin") == other);
}

}  // namespace
}  // namespace vexa

// The bounds a client sets on a connection hold whatever the peer does: a deadline ends
// reads and writes that never have to wait (a peer flooding replies, a peer taking all
// it is sent), and a connect to an address that drops packets ends with its own bound
// instead of the system's SYN retries.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "framework/net/ComException.h"
#include "tests/framework/net/NetTestSupport.h"
#include "tests/support/DroppingPort.h"

using namespace vexa;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What a loaded machine may add to a bound before the call sees it.
constexpr auto kSlack = 10s;
// How long a case runs at most: far past bound plus slack, so a missed bound fails the
// test instead of hanging it.
constexpr auto kGiveUp = 40s;

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Each case: the peer keeps the near side busy without ever making it wait (it floods
// while we read slowly, or it drains while we write slowly); the near side's step is
// repeated under a deadline until it raises.
struct BusyPeerCase {
    const char* name;
    std::function<void(TTcpConnection&, const std::atomic<bool>&)> peer;
    std::function<void(TTcpConnection&)> step;
};

TEST(TcpConnectionBounds, ADeadlineEndsAnExchangeWithABusyPeer) {
    const BusyPeerCase cases[] = {
        {"a peer flooding the reader",
         [](TTcpConnection& c, const std::atomic<bool>& stop) {
             const std::string chunk(64 * 1024, '\x06');
             while (!stop.load()) c.WriteAll(chunk.data(), chunk.size());
         },
         [](TTcpConnection& c) {
             char buffer[1024];
             c.ReadSome(buffer, sizeof buffer);
             std::this_thread::sleep_for(1ms);  // slower than the peer: its bytes always wait
         }},
        {"a peer draining the writer",
         [](TTcpConnection& c, const std::atomic<bool>& stop) {
             std::string buffer(64 * 1024, '\0');
             while (!stop.load()) c.ReadSome(buffer.data(), buffer.size());
         },
         [](TTcpConnection& c) {
             const std::string chunk(1024, 'x');
             c.WriteAll(chunk.data(), chunk.size());
             std::this_thread::sleep_for(1ms);  // slower than the peer: the send never waits
         }},
    };
    for (const BusyPeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConnectedPair pair;
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            try {
                c.peer(*pair.b, stop);
            } catch (const std::exception&) {
                // ended by the abort below
            }
        });
        constexpr auto kBound = 500ms;
        const Clock::time_point start = Clock::now();
        pair.a->SetDeadline(start + kBound);
        bool timedOut = false;
        while (Clock::now() - start < kGiveUp) {
            try {
                c.step(*pair.a);
            } catch (const EReadTimeout&) {
                timedOut = true;
                break;
            }
        }
        const Clock::duration took = Clock::now() - start;
        stop = true;
        pair.a->Abort();
        pair.b->Abort();
        peer.join();
        EXPECT_TRUE(timedOut) << "the deadline never ended the exchange";
        EXPECT_GE(took, kBound);
        EXPECT_LT(took, kBound + kSlack) << Ms(took) << " ms";
    }
}

// A deadline that has passed ends the next read at once even when its bytes are there.
TEST(TcpConnectionBounds, APassedDeadlineEndsAReadWhoseBytesWait) {
    test::ConnectedPair pair;
    pair.b->WriteAll("abc", 3);
    ASSERT_TRUE(pair.a->Readable(5s));
    pair.a->SetDeadline(Clock::now() - 1ms);
    char buffer[3];
    EXPECT_THROW(pair.a->ReadSome(buffer, sizeof buffer), EReadTimeout);
    EXPECT_THROW(pair.a->WriteAll("x", 1), EReadTimeout);
    pair.a->ClearDeadline();
    EXPECT_EQ(pair.a->ReadSome(buffer, sizeof buffer), 3u);
}

// An address that drops packets: the connect fails after its own bound, not after the
// system's SYN retries (two minutes and more).
TEST(TcpConnectionBounds, AConnectToAnAddressThatDropsPacketsKeepsItsBound) {
    test::DroppingPort dropping;
    if (!dropping.Drops()) GTEST_SKIP() << "this system refuses connections to a full queue instead of dropping them";
    constexpr auto kBound = 1000ms;
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(TTcpConnection::Connect("127.0.0.1", dropping.port(), kBound), ENetworkError);
    const Clock::duration took = Clock::now() - start;
    EXPECT_GE(took, kBound);
    EXPECT_LT(took, kBound + kSlack) << Ms(took) << " ms";
}

// Bounds of a few milliseconds, where a wait cut to whole milliseconds shows: each ends
// no sooner than it was set to, whether it bounds a read (its own time-out, a deadline,
// the waits for the peer) or a connect to an address that drops packets.
TEST(TcpConnectionBounds, AShortBoundEndsNoSoonerThanItWasSet) {
    struct ReadCase {
        const char* name;
        std::function<void(TTcpConnection&, Clock::time_point, std::chrono::milliseconds)> set;
    };
    const ReadCase reads[] = {
        {"a read's time-out",
         [](TTcpConnection& c, Clock::time_point, auto bound) { c.SetReadTimeout(bound); }},
        {"a deadline",
         [](TTcpConnection& c, Clock::time_point start, auto bound) { c.SetDeadline(start + bound); }},
        {"the waits for the peer",
         [](TTcpConnection& c, Clock::time_point, auto bound) { c.LimitPeerWaits(bound); }},
    };
    test::DroppingPort dropping;
    const bool drops = dropping.Drops();
    for (const auto bound : {1ms, 2ms, 5ms}) {
        for (const ReadCase& r : reads) {
            SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(bound.count()) + " ms");
            test::ConnectedPair pair;  // the peer stays silent
            char b;
            const Clock::time_point start = Clock::now();
            r.set(*pair.a, start, bound);
            EXPECT_THROW(pair.a->ReadSome(&b, 1), EReadTimeout);
            const Clock::duration took = Clock::now() - start;
            EXPECT_GE(took, bound) << std::chrono::duration<double, std::milli>(took).count() << " ms";
        }
        if (!drops) continue;  // this system refuses a full queue's connections at once
        SCOPED_TRACE("a connect, " + std::to_string(bound.count()) + " ms");
        const Clock::time_point start = Clock::now();
        EXPECT_THROW(TTcpConnection::Connect("127.0.0.1", dropping.port(), bound), ENetworkError);
        const Clock::duration took = Clock::now() - start;
        EXPECT_GE(took, bound) << std::chrono::duration<double, std::milli>(took).count() << " ms";
    }
}

// A connection is broken once aborted or reset by its peer, not while the peer has only
// finished sending (it still takes a reply).
TEST(TcpConnectionBounds, BrokenOnceAbortedOrResetNotByAHalfClose) {
    struct BreakCase {
        const char* name;
        std::function<void(test::ConnectedPair&)> act;
        bool broken;
    };
    const BreakCase cases[] = {
        {"nothing", [](test::ConnectedPair&) {}, false},
        {"the peer's half close", [](test::ConnectedPair& p) { p.b->ShutdownSend(); }, false},
        {"the peer's reset",
         [](test::ConnectedPair& p) {
             const linger reset{1, 0};
             ::setsockopt(p.b->NativeHandle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
             p.b.reset();
         },
         true},
        {"an abort", [](test::ConnectedPair& p) { p.a->Abort(); }, true},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConnectedPair pair;
        c.act(pair);
        if (c.broken) {
            EXPECT_TRUE(test::waitUntil([&] { return pair.a->Broken(); }, 10s));
        } else {
            EXPECT_FALSE(pair.a->Broken());
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(pair.a->Broken());
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "framework/net/ComException.h"
#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "tests/framework/net/NetTestSupport.h"
#include "tests/support/Net.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using namespace std::chrono_literals;
using vexa::test::hexBytes;
using vexa::test::PortServerThread;
using vexa::test::readBytes;

namespace {

std::unique_ptr<TTcpConnection> connect(std::uint16_t port) {
    return TTcpConnection::Connect("127.0.0.1", port, 2000ms);
}

class OwnerService : public platform::Service {
public:
    OwnerService() : Service("VEXA_CommandServerTest") {}
};

// A bare command server whose exchange echoes one integer, with its refusal reports kept.
struct EchoServer {
    struct Report {
        std::string reason;
        std::size_t refused;
    };
    TCommandServer server;
    std::mutex lock;
    std::vector<Report> reports;

    explicit EchoServer(TCommandServer::TExecute exchange = [](TFrameIO& io) { io.WriteInt64(io.ReadInt64()); })
        : server(0, std::move(exchange)) {
        server.OnRefused = [this](const std::string& reason, std::size_t refused) {
            std::lock_guard l(lock);
            reports.push_back({reason, refused});
        };
    }
    std::vector<Report> Reports() {
        std::lock_guard l(lock);
        return reports;
    }
    std::unique_ptr<TTcpConnection> Connect() { return connect(server.BoundPort()); }
};

bool echoes(TTcpConnection& c, std::int64_t value) {
    TFrameIO io(c);
    io.WriteInt64(value);
    return io.ReadInt64() == value;
}


}  // namespace

TEST(CommandServer, HandshakeEchoesTheEndToEndTextAndServesSeveralExchangesPerConnection) {
    auto server = std::make_shared<PortServerThread>(0);
    server->Start();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    auto c = connect(server->BoundPort());
    TFrameIO io(*c);
    for (const std::string e2e : {"first", "zweite \xC3\xA4"}) {
        io.WriteSignature(e2e);
        std::string echo;
        EXPECT_EQ(io.ReadCode(echo), rcOK);
        EXPECT_EQ(echo, e2e);
    }
    // The exact bytes of an empty handshake's answer.
    io.WriteSignature("");
    io.Flush();
    EXPECT_EQ(hexBytes(readBytes(*c, 12)), "01 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(server->Stop(5s));
}

TEST(CommandServer, WrongSignatureGetsReply2WithEchoAndMessageThenTheConnectionCloses) {
    auto server = std::make_shared<PortServerThread>(0);
    server->Start();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    auto c = connect(server->BoundPort());
    TFrameIO io(*c);
    auto bytes = TComSignature::Signature().toBytes();
    bytes[15] ^= 1;
    io.WriteGUID(TGUID::fromBytes(bytes));
    io.WriteString("e2e");
    std::string echo;
    EXPECT_EQ(io.ReadCode(echo), rcAccessDenied);
    EXPECT_EQ(echo, "e2e");
    EXPECT_EQ(io.ReadString(), "Invalid signature\r\n");
    EXPECT_TRUE(vexa::test::peerClosed(*c));
    // The server lives on.
    auto d = connect(server->BoundPort());
    TFrameIO io2(*d);
    io2.WriteSignature("");
    EXPECT_EQ(io2.ReadCode(echo), rcOK);
    server->Stop(5s);
}

TEST(CommandServer, OversizeStringClosesThatConnectionOnly) {
    auto server = std::make_shared<PortServerThread>(0);
    server->Start();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    auto bad = connect(server->BoundPort());
    auto good = connect(server->BoundPort());
    const auto sig = TComSignature::Signature().toBytes();
    std::string frame(reinterpret_cast<const char*>(sig.data()), 16);
    frame += std::string("\x01\x00\x00\x01", 4);  // 16 MiB + 1
    bad->WriteAll(frame.data(), frame.size());
    EXPECT_TRUE(vexa::test::peerClosed(*bad));
    TFrameIO io(*good);
    io.WriteSignature("ok");
    std::string echo;
    EXPECT_EQ(io.ReadCode(echo), rcOK);
    server->Stop(5s);
}

TEST(CommandServer, IdleClientIsClosedAfterTheReadTimeOut) {
    auto server = std::make_shared<PortServerThread>(0);
    server->SetReadTimeout(200ms);
    server->Start();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    auto c = connect(server->BoundPort());
    const auto start = std::chrono::steady_clock::now();
    // Long before the default read time-out (minutes), however loaded the machine.
    EXPECT_TRUE(vexa::test::peerClosed(*c, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    server->Stop(5s);
}

TEST(CommandServer, StopClosesIdleClientsAndJoinsWithoutWaitingForThem) {
    auto server = std::make_shared<PortServerThread>(0);
    server->Start();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    std::vector<std::unique_ptr<TTcpConnection>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(connect(server->BoundPort()));
    std::this_thread::sleep_for(50ms);
    // Waiting for them would take their read time-out (minutes); a join takes a
    // moment, a few seconds on a loaded machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server->Stop(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    for (auto& c : clients) EXPECT_TRUE(vexa::test::peerClosed(*c, 2s));
}

TEST(CommandServer, ListenerComesUpAfterTheFirstCheckOnly) {
    const auto port = vexa::test::freePort();
    auto server = std::make_shared<PortServerThread>(port);
    server->SetTiming(100ms, 5);  // first check after 4 ticks
    const auto start = std::chrono::steady_clock::now();
    server->Start();
    EXPECT_THROW(connect(port), ENetworkError);
    ASSERT_TRUE(vexa::test::waitListening(*server));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
    EXPECT_NO_THROW(connect(port));
    server->Stop(5s);
}

TEST(CommandServer, BusyPortIsLoggedAndTakenOnceFree) {
    vexa::test::Sandbox sandbox;
    OwnerService service;
    auto ctx = std::make_shared<asio::io_context>();
    // On the loopback address only, as every test listener (it still holds the port).
    auto blocker = std::make_unique<asio::ip::tcp::acceptor>(
        *ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = blocker->local_endpoint().port();
    auto server = std::make_shared<PortServerThread>(port, &service);
    server->Start();
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server->LastActivationError().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(server->LastActivationError().find(std::to_string(port)), std::string::npos);
    std::this_thread::sleep_for(100ms);  // several more checks: logged once
    EXPECT_FALSE(server->Listening());
    blocker.reset();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    EXPECT_EQ(server->BoundPort(), port);
    const auto cleared = std::chrono::steady_clock::now() + 5s;
    while (!server->LastActivationError().empty() && std::chrono::steady_clock::now() < cleared)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(server->LastActivationError().empty());
    server->Stop(5s);
    const std::string log = sandbox.eventLog();
    std::istringstream lines(log);
    int entries = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("cannot listen") != std::string::npos) ++entries;
    EXPECT_EQ(entries, 1) << log;
}

TEST(CommandServer, ListensOnIPv6AndIPv4Loopback) {
    auto server = std::make_shared<PortServerThread>(0);
    server->Start();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    std::vector<std::string> hosts = {"127.0.0.1"};
    {
        // Only where the machine has IPv6 loopback.
        asio::io_context ctx;
        asio::ip::tcp::socket probe(ctx);
        std::error_code ec;
        probe.open(asio::ip::tcp::v6(), ec);
        if (!ec) probe.bind({asio::ip::make_address("::1"), 0}, ec);
        if (!ec) hosts.push_back("::1");
    }
    for (const auto& host : hosts) {
        auto c = TTcpConnection::Connect(host, server->BoundPort(), 2000ms);
        TFrameIO io(*c);
        io.WriteSignature(host);
        std::string echo;
        EXPECT_EQ(io.ReadCode(echo), rcOK) << host;
        EXPECT_EQ(echo, host);
    }
    server->Stop(5s);
}

TEST(CommandServer, ConnectionWithoutAThreadIsClosedAndEveryRefusalReachesAReport) {
    EchoServer echo;
    std::atomic<bool> refuse{true};
    echo.server.SetThreadStarter([&](std::function<void()> body) {
        if (refuse.load()) throw std::system_error(EAGAIN, std::generic_category(), "thread");
        return std::thread(std::move(body));
    });
    echo.server.Activate();
    std::vector<std::unique_ptr<TTcpConnection>> refused;
    for (int i = 0; i < 20; ++i) {
        refused.push_back(echo.Connect());
        refused.back()->WriteAll("x", 1);  // a thread is wanted only once bytes come
    }
    // Closed at once, not at the read time-out (120 s here).
    for (auto& c : refused) EXPECT_TRUE(vexa::test::peerClosed(*c, 5s));
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.RefusedCount() == 20; }));
    EXPECT_EQ(echo.server.ConnectionCount(), 0u);
    EXPECT_EQ(echo.server.ThreadCount(), 0u);
    // The first refusal at once; the rest of the burst once it is over.
    ASSERT_FALSE(echo.Reports().empty());
    EXPECT_EQ(echo.Reports()[0].refused, 1u);
    const auto total = [&] {
        std::size_t n = 0;
        for (const auto& r : echo.Reports()) n += r.refused;
        return n;
    };
    ASSERT_TRUE(vexa::test::waitUntil([&] { return total() == 20; }, TCommandServer::RefusalQuietTime + 5s))
        << total();
    const auto reports = echo.Reports();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].reason.find("no connection thread could be started"), std::string::npos)
        << reports[0].reason;
    EXPECT_NE(reports[0].reason.find(std::generic_category().message(EAGAIN)), std::string::npos)
        << reports[0].reason;

    // Threads to be had again: the next connection is served.
    refuse = false;
    auto c = echo.Connect();
    EXPECT_TRUE(echoes(*c, 4711));
    EXPECT_EQ(echo.server.ConnectionCount(), 1u);
    echo.server.Deactivate();
}

namespace {

// Both ends of aConnections connections live in this process: raises the open-file
// limit to fit, false when the hard limit does not allow it.
bool roomForConnections(std::size_t aConnections) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
    const rlim_t needed = 2 * aConnections + 256;
    if (files.rlim_cur >= needed) return true;
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < needed) return false;
    files.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// An exchange with a handshake: one integer (the handshake), answered once the deadline
// has ended; then a second integer is echoed.
struct HandshakeEchoServer : EchoServer {
    HandshakeEchoServer()
        : EchoServer([](TFrameIO& io) {
              io.ReadInt64();
              io.Connection().ClearDeadline();
              io.WriteInt64(1);
              io.WriteInt64(io.ReadInt64());
          }) {}
};

bool handshake(TTcpConnection& c) {
    TFrameIO io(c);
    io.WriteInt64(0);
    return io.ReadInt64() == 1;
}

bool handshakeEchoes(TTcpConnection& c, std::int64_t value) {
    if (!handshake(c)) return false;
    TFrameIO io(c);
    io.WriteInt64(value);
    return io.ReadInt64() == value;
}

}  // namespace

TEST(CommandServer, IdleConnectionsHoldNoThreadAndTheOldestMakesRoom) {
    constexpr std::size_t waiting = TCommandServer::MaxWaitingConnections;
    if (!roomForConnections(waiting + 8)) GTEST_SKIP() << "the open-file limit is too low here";
    EchoServer echo;
    echo.server.Activate();
    std::vector<std::unique_ptr<TTcpConnection>> idle;
    for (std::size_t i = 0; i < waiting; ++i) idle.push_back(echo.Connect());
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.WaitingCount() == waiting; }));
    EXPECT_EQ(echo.server.ThreadCount(), 0u);
    // One more: the connection that has waited longest goes for it, and it is served.
    auto fresh = echo.Connect();
    EXPECT_TRUE(echoes(*fresh, 7));
    EXPECT_TRUE(vexa::test::peerClosed(*idle.front(), 5s));
    EXPECT_FALSE(vexa::test::peerClosed(*idle.back(), 10ms));
    EXPECT_EQ(echo.server.RefusedCount(), 0u);
    // Between two exchanges a connection waits without a thread as well.
    EXPECT_TRUE(vexa::test::waitUntil([&] { return echo.server.WaitingCount() == waiting; }));
    EXPECT_TRUE(echoes(*fresh, 8));
    echo.server.Deactivate();
}

TEST(CommandServer, TheHandshakeHasADeadlineFromItsFirstByte) {
    EchoServer echo;
    echo.server.SetHandshakeTimeout(500ms);
    echo.server.Activate();
    // A peer trickling a byte every 100 ms (well within the read time-out) is closed at
    // the deadline; one that stays silent waits on.
    auto trickling = echo.Connect();
    auto silent = echo.Connect();
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (int i = 0; i < 7 && !closed; ++i) {
        trickling->WriteAll("x", 1);
        closed = vexa::test::peerClosed(*trickling, 100ms);
    }
    if (!closed) closed = vexa::test::peerClosed(*trickling, 5s);
    // Left to trickle on it would stay open for the default read time-out's minutes.
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(echoes(*silent, 5));
    echo.server.Deactivate();
}

TEST(CommandServer, AtTheThreadCapTheLongestWaitingForItsPeerMakesRoomElseTheNewConnectionIsClosed) {
    constexpr std::size_t cap = TCommandServer::MaxConnectionThreads;
    if (!roomForConnections(cap + 8)) GTEST_SKIP() << "the open-file limit is too low here";
    // After its handshake an exchange reads an integer; 0 stands for a command that runs
    // until the test lets it end, any other value is echoed.
    std::mutex gateLock;
    std::condition_variable gate;
    bool open = false;
    EchoServer echo([&](TFrameIO& io) {
        io.ReadInt64();
        io.Connection().ClearDeadline();
        io.WriteInt64(1);
        const std::int64_t value = io.ReadInt64();
        if (value == 0) {
            std::unique_lock l(gateLock);
            gate.wait_for(l, 30s, [&] { return open; });
        }
        io.WriteInt64(value);
    });
    echo.server.Activate();
    // Every thread in a handshake (one byte of it): a new exchange takes the place of the
    // one that has waited longest, the first.
    std::vector<std::unique_ptr<TTcpConnection>> held;
    for (std::size_t i = 0; i < cap; ++i) {
        held.push_back(echo.Connect());
        held.back()->WriteAll("h", 1);
        if (i == 0) {
            ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ThreadCount() == 1; }));
        }
    }
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ThreadCount() == cap; }));
    auto fresh = echo.Connect();
    EXPECT_TRUE(handshakeEchoes(*fresh, 1));
    EXPECT_TRUE(vexa::test::peerClosed(*held.front(), 5s));
    EXPECT_EQ(echo.server.RefusedCount(), 0u);
    EXPECT_LE(echo.server.ThreadCount(), cap);
    held.clear();
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ConnectionCount() == 1; }));

    // Every thread past its handshake, inside an argument: the same.
    for (std::size_t i = 0; i < cap; ++i) {
        held.push_back(echo.Connect());
        ASSERT_TRUE(handshake(*held.back()));
        held.back()->WriteAll("v", 1);
        if (i == 0) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ThreadCount() == cap; }));
    auto second = echo.Connect();
    EXPECT_TRUE(handshakeEchoes(*second, 2));
    EXPECT_TRUE(vexa::test::peerClosed(*held.front(), 5s));
    EXPECT_EQ(echo.server.RefusedCount(), 0u);
    // The others are still served.
    held.back()->WriteAll(std::string(7, '\0').data(), 7);
    EXPECT_EQ(TFrameIO(*held.back()).ReadInt64(), 'v');
    held.clear();
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ConnectionCount() == 2; }));

    // Every thread running a command: none waits for its peer, a new connection is
    // closed at once.
    for (std::size_t i = 0; i < cap; ++i) {
        held.push_back(echo.Connect());
        ASSERT_TRUE(handshake(*held.back()));
        TFrameIO io(*held.back());
        io.WriteInt64(0);
        io.Flush();
    }
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ThreadCount() == cap; }));
    std::this_thread::sleep_for(100ms);  // every one past its read
    auto beyond = echo.Connect();
    beyond->WriteAll("b", 1);
    EXPECT_TRUE(vexa::test::peerClosed(*beyond, 5s));
    EXPECT_EQ(echo.server.RefusedCount(), 1u);
    ASSERT_EQ(echo.Reports().size(), 1u);
    EXPECT_EQ(echo.Reports()[0].reason, "all " + std::to_string(cap) + " connection threads are busy");
    {
        std::lock_guard l(gateLock);
        open = true;
    }
    gate.notify_all();
    for (auto& c : held) EXPECT_EQ(TFrameIO(*c).ReadInt64(), 0);
    auto next = echo.Connect();
    EXPECT_TRUE(handshakeEchoes(*next, 3));
    echo.server.Deactivate();
}

TEST(CommandServer, ASilentPeerEndsItsExchangeAndASlowSteadyOneDoesNot) {
    EchoServer echo([](TFrameIO& io) { io.WriteString(io.ReadString()); });
    echo.server.SetSilenceTimeout(1s);
    echo.server.Activate();
    const std::string text(64 * 1024, 's');
    const std::string frame = std::string("\x00\x01\x00\x00", 4) + text;
    auto steady = echo.Connect();
    auto silent = echo.Connect();
    silent->WriteAll(frame.data(), 1000);
    // Pieces 100 ms apart, 1.6 s in all: longer than the silence time-out.
    const std::size_t piece = frame.size() / 16 + 1;
    for (std::size_t at = 0; at < frame.size(); at += piece) {
        steady->WriteAll(frame.data() + at, std::min(piece, frame.size() - at));
        std::this_thread::sleep_for(100ms);
    }
    steady->SetReadTimeout(5s);
    EXPECT_EQ(TFrameIO(*steady).ReadString(), text);
    EXPECT_TRUE(vexa::test::peerClosed(*silent, 5s));
    echo.server.Deactivate();
}

TEST(CommandServer, TimeSpentRunningACommandIsNoWaitForThePeer) {
    // The exchange "runs" three times the read time-out between two reads.
    EchoServer echo([](TFrameIO& io) {
        io.ReadInt64();
        io.Connection().ClearDeadline();
        std::this_thread::sleep_for(900ms);
        io.WriteInt64(1);
        io.WriteInt64(io.ReadInt64());
    });
    echo.server.SetReadTimeout(300ms);
    echo.server.Activate();
    auto c = echo.Connect();
    c->SetReadTimeout(5s);
    EXPECT_TRUE(handshakeEchoes(*c, 42));
    echo.server.Deactivate();
}

TEST(CommandServer, AnExchangePastItsHandshakeCannotTrickleForEver) {
    HandshakeEchoServer echo;
    echo.server.SetReadTimeout(2000ms);
    echo.server.Activate();
    auto c = echo.Connect();
    ASSERT_TRUE(handshake(*c));
    // Each byte well within the read time-out, the whole (4.8 s, then the echo) well
    // beyond it: closed at about 2 s, and before the echo however loaded the machine.
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (int i = 0; i < 8 && !closed; ++i) {
        try {
            c->WriteAll("t", 1);
        } catch (const std::exception&) {
            closed = true;
            break;
        }
        closed = vexa::test::peerClosed(*c, 600ms);
    }
    if (!closed) closed = vexa::test::peerClosed(*c, 3s);
    EXPECT_TRUE(closed) << "the echo came after all";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms);
    echo.server.Deactivate();
}

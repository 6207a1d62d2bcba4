#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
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
              io.EndHandshake();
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
        io.EndHandshake();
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
    // The choice is counted and told, naming the address that gave way.
    EXPECT_EQ(echo.server.RefusedCount(), 1u);
    ASSERT_EQ(echo.Reports().size(), 1u);
    EXPECT_NE(echo.Reports()[0].reason.find("still in its handshake"), std::string::npos) << echo.Reports()[0].reason;
    EXPECT_NE(echo.Reports()[0].reason.find("the most (1) came from 127.0.0.1"), std::string::npos)
        << echo.Reports()[0].reason;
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
    EXPECT_EQ(echo.server.RefusedCount(), 2u);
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
    EXPECT_EQ(echo.server.RefusedCount(), 3u);
    // The rest is told once its burst is over, with the burst's last reason. The second
    // and third refusal make one burst when they come within the quiet time, else one
    // each (a loaded machine may well take that long between them).
    const auto told = [&] {
        std::size_t n = 0;
        for (const auto& r : echo.Reports()) n += r.refused;
        return n;
    };
    ASSERT_TRUE(vexa::test::waitUntil([&] { return told() == 3; }, 2 * TCommandServer::RefusalQuietTime + 5s))
        << told();
    const auto reports = echo.Reports();
    const std::string busy = "all " + std::to_string(cap) + " connection threads are busy";
    if (reports.size() == 2) {
        EXPECT_EQ(reports[1].refused, 2u);
        EXPECT_EQ(reports[1].reason, busy + "; of the connections closed for new ones, the most (1) came from 127.0.0.1");
    } else {
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[1].refused, 1u);
        EXPECT_NE(reports[1].reason.find("past its handshake"), std::string::npos) << reports[1].reason;
        EXPECT_EQ(reports[2].refused, 1u);
        EXPECT_EQ(reports[2].reason, busy);
    }
    {
        std::lock_guard l(gateLock);
        open = true;
    }
    gate.notify_all();
    for (auto& c : held) EXPECT_EQ(TFrameIO(*c).ReadInt64(), 0);
    // Once the commands have ended and their threads are free, a new connection is served.
    // (A thread that has just sent its reply keeps its connection for a moment, in case
    // the next exchange follows at once: a connection coming then still finds every
    // thread busy.)
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.WaitingCount() == echo.server.ConnectionCount(); }));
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

namespace {

// A connection to 127.0.0.1 from the loopback address aSource (each 127.x.y.z is a peer
// address of its own), within aLimit.
std::unique_ptr<TTcpConnection> connectFrom(const std::string& aSource, std::uint16_t aPort,
                                            std::chrono::milliseconds aLimit) {
    auto context = std::make_shared<asio::io_context>();
    asio::ip::tcp::socket socket(*context);
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address_v4(aSource), 0});
    socket.non_blocking(true);
    const sockaddr_in target = vexa::test::loopbackAddress(aPort);
    if (::connect(socket.native_handle(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) throw std::system_error(errno, std::generic_category(), "connect");
        pollfd p{socket.native_handle(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(aLimit.count())) != 1) throw std::runtime_error("connect timed out");
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) throw std::system_error(error, std::generic_category(), "connect");
    }
    return std::make_unique<TTcpConnection>(context, std::move(socket));
}

struct FloodCase {
    const char* name;
    // Each flood connection completes its handshake (and waits past it), else it sends
    // half of it.
    bool completeHandshakes;
    // The flood comes from 127.0.0.1 alone, or spread over this many addresses.
    int floodAddresses;
    // The client's address.
    const char* client;
    // Connections opened a second by the flood in all; 0: as fast as it can.
    int floodRate;
    // Of the clients' requests, this share at least is served.
    int servedPercent;
    // Clients on the client's address at once, each with its own requests.
    int clientsAtOnce;
};

std::string floodAddress(const FloodCase& aCase, std::size_t aIndex) {
    if (aCase.floodAddresses == 1) return "127.0.0.1";
    return "127.0.1." + std::to_string(1 + aIndex % static_cast<std::size_t>(aCase.floodAddresses));
}

class CommandServerFlood : public ::testing::TestWithParam<FloodCase> {};

}  // namespace

// Peers opening connections fast, each kept open far longer than a client's pause, beside
// clients that pause after their handshake: at the thread cap the flood's connections give
// way first, so the clients are served.
TEST_P(CommandServerFlood, AClientPausingAfterItsHandshakeIsServed) {
    const FloodCase& row = GetParam();
#ifdef __SANITIZE_ADDRESS__
    // The flood's rate is what an unsanitized server takes in beside its threads' work. A
    // sanitized one falls behind it on a loaded machine: every thread is then busy with a
    // connection just handed to it, none waits for its peer but the client, so the client
    // gives way or its new connection is closed. The choice at the cap is tested there by
    // the thread-cap tests; these rows measure what the server keeps up with.
    GTEST_SKIP() << "a flood at a fixed rate is measured without the sanitizers";
#endif
    constexpr std::size_t cap = TCommandServer::MaxConnectionThreads;
    constexpr std::size_t flooders = 2;
    constexpr std::size_t keptPerFlooder = 1500;
    constexpr auto kept = 3s;
    if (!roomForConnections(flooders * keptPerFlooder + cap + 64)) GTEST_SKIP() << "the open-file limit is too low here";
    HandshakeEchoServer echo;
    echo.server.Activate();
    const std::uint16_t port = echo.server.BoundPort();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> opened{0};
    std::vector<std::thread> flood;
    for (std::size_t f = 0; f < flooders; ++f)
        flood.emplace_back([&, f] {
            std::deque<std::pair<std::chrono::steady_clock::time_point, std::unique_ptr<TTcpConnection>>> held;
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + 60s;
            for (std::size_t n = f; !stop.load() && std::chrono::steady_clock::now() < end; n += flooders) {
                if (row.floodRate > 0)
                    std::this_thread::sleep_until(start + n * std::chrono::microseconds(1000000 / row.floodRate));
                try {
                    auto c = connectFrom(floodAddress(row, n), port, 2000ms);
                    if (row.completeHandshakes) {
                        c->SetReadTimeout(5s);
                        if (!handshake(*c)) continue;
                    } else {
                        c->WriteAll("half", 4);
                    }
                    held.emplace_back(std::chrono::steady_clock::now(), std::move(c));
                    ++opened;
                } catch (const std::exception&) {
                }
                while (!held.empty() &&
                       (held.size() > keptPerFlooder || std::chrono::steady_clock::now() - held.front().first > kept))
                    held.pop_front();
            }
        });
    // The flood fills every thread first.
    EXPECT_TRUE(vexa::test::waitUntil([&] { return echo.server.ThreadCount() == cap && opened.load() > 2 * cap; }, 30s))
        << opened.load() << " flood connections";
    constexpr int requests = 30;  // of each client
    const int clients = row.clientsAtOnce;
    std::atomic<int> served{0};
    std::mutex failureLock;
    std::string lastFailure;
    std::vector<std::thread> clientThreads;
    for (int k = 0; k < clients; ++k)
        clientThreads.emplace_back([&, k] {
            for (int i = 0; i < requests; ++i) {
                const std::int64_t value = 1000 + 100 * k + i;
                try {
                    auto c = connectFrom(row.client, port, 10s);
                    c->SetReadTimeout(10s);
                    if (!handshake(*c)) continue;
                    std::this_thread::sleep_for(200ms);
                    TFrameIO io(*c);
                    io.WriteInt64(value);
                    if (io.ReadInt64() == value) ++served;
                } catch (const std::exception& e) {
                    std::lock_guard l(failureLock);
                    lastFailure = e.what();
                }
            }
        });
    for (auto& t : clientThreads) t.join();
    const std::size_t floodRefused = echo.server.RefusedCount();
    stop = true;
    for (auto& t : flood) t.join();
    RecordProperty("Served", std::to_string(served.load()) + " of " + std::to_string(clients * requests));
    EXPECT_GE(served.load() * 100, clients * requests * row.servedPercent)
        << served.load() << " of " << clients * requests << " served; " << opened.load() << " flood connections; "
        << lastFailure;
    // Every flood connection that gave way was counted, and the entries name the flood's
    // addresses as those that gave way most, never the client's alone.
    EXPECT_GT(floodRefused, 0u);
    const std::string key = "came from ";
    int named = 0;
    for (const auto& r : echo.Reports()) {
        const auto at = r.reason.find(key);
        if (at == std::string::npos) continue;
        ++named;
        const std::string address = r.reason.substr(at + key.size());
        if (row.client != floodAddress(row, 0)) {
            EXPECT_NE(address, row.client) << r.reason;
        }
        EXPECT_EQ(address.rfind(row.floodAddresses == 1 ? "127.0.0.1" : "127.0.1.", 0), 0u) << r.reason;
    }
    EXPECT_GT(named, 0);
    echo.server.Deactivate();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandServerFlood,
    ::testing::Values(
        // The client among the flood's own address: its connections in their handshake go
        // first.
        FloodCase{"HalfHandshakesFromTheClientsAddress", false, 1, "127.0.0.1", 0, 90, 1},
        // One address floods with completed handshakes, younger than the client's: that
        // address holds the most and gives way.
        FloodCase{"CompletedHandshakesFromOneOtherAddress", true, 1, "127.0.0.2", 2000, 100, 1},
        // Half handshakes spread over many addresses, each holding more than the client.
        FloodCase{"HalfHandshakesFromManyAddresses", false, 64, "127.0.0.2", 2000, 100, 1},
        // Half handshakes spread so wide that each address holds about one, beside clients
        // sharing one address, which then holds the most: the kind comes before the
        // address, so the half handshakes give way.
        FloodCase{"HalfHandshakesFrom250AddressesBesideTwoClientsOfOne", false, 250, "127.0.0.2", 3000, 100, 2},
        FloodCase{"HalfHandshakesFrom250AddressesBesideThreeClientsOfOne", false, 250, "127.0.0.2", 3000, 100, 3}),
    [](const ::testing::TestParamInfo<FloodCase>& aInfo) { return std::string(aInfo.param.name); });

// A reader that takes a large reply steadily but more slowly than half the send buffer
// per silence time-out: the writer sees the send queue shrink and keeps writing, where
// write readiness alone would show silence. A reader that takes nothing is still cut.
TEST(CommandServer, ASlowSteadyReaderOfALargeReplyGetsItWhole) {
    // The request is the size of the reply.
    EchoServer echo([](TFrameIO& io) {
        // A fixed send buffer (512 KB as the system counts it) makes the fault show within
        // the test's time: write readiness comes only once about 170 KB are read.
        const int sendBuffer = 256 * 1024;
        ::setsockopt(io.Connection().NativeHandle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        const auto size = static_cast<std::size_t>(io.ReadInt64());
        // Past its handshake, as a session is once the signature is in: the reply then
        // takes as long as the reader needs, bounded by the silence rule alone.
        io.EndHandshake();
        io.WriteString(std::string(size, 'r'));
        io.Flush();
    });
    echo.server.SetSilenceTimeout(1s);
    echo.server.Activate();
    constexpr std::size_t replyBytes = 768u * 1024u;
    // A small receive buffer, set before the connect so that the window is never larger.
    const auto connectSmall = [&] {
        auto context = std::make_shared<asio::io_context>();
        asio::ip::tcp::socket socket(*context);
        socket.open(asio::ip::tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(4096));
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), echo.server.BoundPort()});
        return std::make_unique<TTcpConnection>(context, std::move(socket));
    };
    auto slow = connectSmall();
    auto stalled = connectSmall();
    for (auto [c, size] : {std::pair{slow.get(), replyBytes}, std::pair{stalled.get(), 4 * replyBytes}}) {
        TFrameIO io(*c);
        io.WriteInt64(static_cast<std::int64_t>(size));
        io.Flush();
    }
    // 6 KiB every 62.5 ms (96 KiB/s): the 170 KB take about 1.8 s, the whole about 8 s.
    slow->SetReadTimeout(10s);
    std::string got;
    std::vector<char> piece(6 * 1024);
    const auto start = std::chrono::steady_clock::now();
    try {
        for (int n = 0; got.size() < replyBytes + 4; ++n) {
            std::this_thread::sleep_until(start + n * 62500us);
            const std::size_t want = std::min(piece.size(), replyBytes + 4 - got.size());
            got.append(piece.data(), slow->ReadSome(piece.data(), want));
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "cut after " << got.size() << " bytes: " << e.what();
    }
    EXPECT_EQ(got.size(), replyBytes + 4);
    EXPECT_EQ(got.find_first_not_of('r', 4), std::string::npos);
    // The peer that read nothing was cut by the silence rule meanwhile: what the buffers
    // hold comes, then the close.
    std::size_t drained = 0;
    bool closed = false;
    std::vector<char> sink(64 * 1024);
    stalled->SetReadTimeout(5s);
    try {
        for (;;) drained += stalled->ReadSome(sink.data(), sink.size());
    } catch (const EReadTimeout&) {
    } catch (const std::exception&) {
        closed = true;
    }
    EXPECT_TRUE(closed) << drained << " bytes drained";
    EXPECT_LT(drained, 4 * replyBytes + 4);
    echo.server.Deactivate();
}

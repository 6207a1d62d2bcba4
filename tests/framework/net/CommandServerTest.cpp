#include <gtest/gtest.h>

#include <sys/resource.h>

#include <asio/ip/tcp.hpp>
#include <atomic>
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
    TCommandServer server{0, [](TFrameIO& io) { io.WriteInt64(io.ReadInt64()); }};
    std::mutex lock;
    std::vector<Report> reports;

    EchoServer() {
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
    EXPECT_TRUE(vexa::test::peerClosed(*c, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    server->Stop(5s);
}

TEST(CommandServer, StopClosesIdleClientsAndJoinsWithinASecond) {
    auto server = std::make_shared<PortServerThread>(0);
    server->Start();
    ASSERT_TRUE(vexa::test::waitListening(*server));
    std::vector<std::unique_ptr<TTcpConnection>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(connect(server->BoundPort()));
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server->Stop(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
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

TEST(CommandServer, ConnectionWithoutAThreadIsClosedAndReportedOncePerBurst) {
    EchoServer echo;
    std::atomic<bool> refuse{true};
    echo.server.SetThreadStarter([&](std::function<void()> body) {
        if (refuse.load()) throw std::system_error(EAGAIN, std::generic_category(), "thread");
        return std::thread(std::move(body));
    });
    echo.server.Activate();
    std::vector<std::unique_ptr<TTcpConnection>> refused;
    for (int i = 0; i < 20; ++i) refused.push_back(echo.Connect());
    // Closed at once, not at the read time-out (120 s here).
    for (auto& c : refused) EXPECT_TRUE(vexa::test::peerClosed(*c, 5s));
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.RefusedCount() == 20; }));
    EXPECT_EQ(echo.server.ConnectionCount(), 0u);
    EXPECT_EQ(echo.server.ThreadCount(), 0u);
    const auto reports = echo.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].refused, 1u);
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

TEST(CommandServer, ConnectionsBeyondTheThreadCapAreClosedAtOnce) {
    constexpr std::size_t cap = TCommandServer::MaxConnectionThreads;
    // Both ends of cap + 1 connections live in this process.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t needed = 2 * cap + 256;
    if (files.rlim_cur < needed) {
        if (files.rlim_max != RLIM_INFINITY && files.rlim_max < needed)
            GTEST_SKIP() << "the open-file limit (" << files.rlim_max << ") is below " << needed;
        files.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    EchoServer echo;
    echo.server.Activate();
    std::vector<std::unique_ptr<TTcpConnection>> held;
    for (std::size_t i = 0; i < cap; ++i) held.push_back(echo.Connect());
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ConnectionCount() == cap; }));
    EXPECT_EQ(echo.server.ThreadCount(), cap);

    auto beyond = echo.Connect();
    EXPECT_TRUE(vexa::test::peerClosed(*beyond, 5s));
    EXPECT_EQ(echo.server.RefusedCount(), 1u);
    ASSERT_EQ(echo.Reports().size(), 1u);
    EXPECT_EQ(echo.Reports()[0].reason, "all " + std::to_string(cap) + " connection threads are busy");
    EXPECT_EQ(echo.server.ThreadCount(), cap);

    // The held connections are still served; one that ends frees its thread for the next.
    EXPECT_TRUE(echoes(*held.front(), 1));
    EXPECT_TRUE(echoes(*held.back(), 2));
    held.pop_back();
    ASSERT_TRUE(vexa::test::waitUntil([&] { return echo.server.ConnectionCount() == cap - 1; }));
    auto next = echo.Connect();
    EXPECT_TRUE(echoes(*next, 3));
    EXPECT_EQ(echo.server.RefusedCount(), 1u);
    echo.server.Deactivate();
}

// Command round trips: N CheckConnection exchanges on one connection, N on fresh
// connections (as the mail-service client makes them), and N bare 8-byte TCP ping-pongs
// as the reference of this machine's loopback. Then the commands that work on the
// registered connections (15106 registering new databases, 15104/15105 on a registered
// one, 15106 on a registered one) with 1 and with 200 connections registered, each on a
// fresh connection, in a private registry. Then 200 kept connections x 50 exchanges at
// once, beside the same session served with one thread per connection as reference, and
// the connection threads the server made per 10,000 exchanges. Usage: command_bench [N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "bench/command/CommandWire.h"
#include "bench/command/KeptConnections.h"
#include "bench/command/ThreadPerConnectionServer.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/command/MailServiceClient.h"
#include "mailservice/command/MailServiceTCPServerThread.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "tests/support/Net.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using Clock = std::chrono::steady_clock;

namespace {

class BenchServerThread : public TVEXA_MailService_TCPServerThread {
public:
    explicit BenchServerThread(std::uint16_t port) : TVEXA_MailService_TCPServerThread(nullptr), port_(port) {
        SetTiming(std::chrono::milliseconds(5), 1);
    }

protected:
    std::uint16_t GetDefaultPort() override { return port_; }

private:
    std::uint16_t port_;
};

void report(const char* name, int n, Clock::duration elapsed, double referenceUs) {
    const double us = std::chrono::duration<double, std::micro>(elapsed).count() / n;
    std::printf("%-34s %8d exchanges %10.0f /s %9.1f us/exchange  %6.1fx reference\n", name, n, 1e6 / us, us,
                referenceUs > 0 ? us / referenceUs : 1.0);
}

bool checkConnection(TFrameIO& io) {
    std::string echo;
    io.WriteSignature("");
    if (io.ReadCode(echo) != rcOK) return false;
    io.WriteCode(cmdCheckConnection, "");
    if (io.ReadCode(echo) != rcOK) return false;
    if (io.ReadCode(echo) != rcResult) return false;
    return io.ReadBoolean();
}

double millisOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string databaseName(int i) { return "/var/lib/vexa/bench/db" + std::to_string(i) + ".fdb"; }

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    // A private registry and run folder (restore locks) before any thread starts.
    vexa::test::Sandbox sandbox;

    // Reference: a bare 8-byte ping-pong over loopback TCP.
    double referenceUs = 0;
    {
        auto ctx = std::make_shared<asio::io_context>();
        asio::ip::tcp::acceptor acceptor(*ctx, {asio::ip::make_address("127.0.0.1"), 0});
        const auto port = acceptor.local_endpoint().port();
        std::thread echo([&] {
            asio::ip::tcp::socket s(*ctx);
            acceptor.accept(s);
            TTcpConnection c(ctx, std::move(s));
            char b[8];
            try {
                for (;;) {
                    std::size_t got = 0;
                    while (got < 8) got += c.ReadSome(b + got, 8 - got);
                    c.WriteAll(b, 8);
                }
            } catch (const std::exception&) {
            }
        });
        auto c = TTcpConnection::Connect("127.0.0.1", port, std::chrono::seconds(2));
        char b[8] = {};
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            c->WriteAll(b, 8);
            std::size_t got = 0;
            while (got < 8) got += c->ReadSome(b + got, 8 - got);
        }
        const auto elapsed = Clock::now() - start;
        referenceUs = std::chrono::duration<double, std::micro>(elapsed).count() / n;
        c.reset();
        echo.join();
        report("reference: bare TCP ping-pong", n, elapsed, referenceUs);
    }

    const auto port = vexa::test::freePort();
    auto server = std::make_shared<BenchServerThread>(port);
    server->Start();
    if (!vexa::test::waitForPort(port, std::chrono::seconds(5))) {
        std::fprintf(stderr, "command server did not come up\n");
        return 1;
    }
    {
        auto c = TTcpConnection::Connect("127.0.0.1", port, std::chrono::seconds(2));
        TFrameIO io(*c);
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i)
            if (!checkConnection(io)) return 1;
        report("CheckConnection, one connection", n, Clock::now() - start, referenceUs);
    }
    {
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            auto c = TTcpConnection::Connect("127.0.0.1", port, std::chrono::seconds(2));
            TFrameIO io(*c);
            if (!checkConnection(io)) return 1;
        }
        report("CheckConnection, fresh connections", n, Clock::now() - start, referenceUs);
    }
    {
        TVEXA_MailService_Client client;
        client.SetServer("127.0.0.1");
        client.SetPort(port);
        client.SetWaitFor(true);
        const int m = std::max(1, n / 5);
        const auto start = Clock::now();
        for (int i = 0; i < m; ++i)
            if (!client.CheckConnection()) return 1;
        report("client CheckConnection (thread each)", m, Clock::now() - start, referenceUs);
    }

    // Kept connections: the reference first, then the server, each on a warm machine.
    {
        constexpr int kept = 200, exchanges = 50;
        bench::KeptFigures reference;
        {
            bench::ThreadPerConnectionServer plain(server.get());
            bench::keptConnections(plain.Port(), kept, 5);
            reference = bench::keptConnections(plain.Port(), kept, exchanges);
        }
        bench::keptConnections(port, kept, 5);
        const std::size_t threadsBefore = server->ConnectionThreadsStarted();
        const auto figures = bench::keptConnections(port, kept, exchanges);
        const std::size_t threadsMade = server->ConnectionThreadsStarted() - threadsBefore;
        if (reference.failed || figures.failed) {
            std::fprintf(stderr, "an exchange on a kept connection failed\n");
            return 1;
        }
        std::printf("\n%d kept connections x %d exchanges   %10s %10s\n", kept, exchanges, "per s", "p99 ms");
        std::printf("%-36s %10.0f %10.1f\n", "reference: thread per connection", reference.perSecond, reference.p99Ms);
        std::printf("%-36s %10.0f %10.1f  %5.2fx reference\n", "command server", figures.perSecond, figures.p99Ms,
                    figures.perSecond / reference.perSecond);
        std::printf("%-36s %10.0f\n", "threads made per 10,000 exchanges",
                    static_cast<double>(threadsMade) * 10000.0 / (kept * exchanges));
    }

    // The registry commands with 1 and with 200 connections: milliseconds per call,
    // each figure beside its one-connection figure.
    std::printf("\n%-46s %12s %12s %8s\n", "command (fresh connection each)", "1 conn. ms", "200 conn. ms", "ratio");
    const int rounds = std::max(3, n / 250);
    // The hive exists before the first figure: its creation is no command's cost.
    MailService_Common_Settings(false)->Save();
    struct Figures {
        double registerNew = 0, begin = 0, end = 0, again = 0;
    };
    int registeredSoFar = 0;
    auto figures = [&](int registered) {
        Figures f;
        // New databases up to `registered`; the figure is the mean of the last (up to) 10.
        const int timedFrom = std::max(registeredSoFar, registered - 10);
        for (; registeredSoFar < registered; ++registeredSoFar) {
            const auto one = Clock::now();
            if (!bench::databaseCommand(port, cmdNewMailsAvailableForSent, databaseName(registeredSoFar))) std::exit(1);
            if (registeredSoFar >= timedFrom) f.registerNew += millisOf(Clock::now() - one) / (registered - timedFrom);
        }
        f.begin = bench::commandMillis(port, cmdBeginRestore, databaseName(0), rounds);
        f.end = bench::commandMillis(port, cmdEndRestore, databaseName(0), rounds);
        f.again = bench::commandMillis(port, cmdNewMailsAvailableForSent, databaseName(0), rounds);
        return f;
    };
    const Figures one = figures(1);
    const Figures many = figures(200);
    const auto row = bench::printRatioRow;
    row("15106 new database (last 10 registrations)", one.registerNew, many.registerNew);
    row("15104 BeginRestore", one.begin, many.begin);
    row("15105 EndRestore", one.end, many.end);
    row("15106 registered database", one.again, many.again);
    server->Stop();
    return 0;
}

// Command round trips: N CheckConnection exchanges on one connection, N on fresh
// connections (as the mail-service client makes them), and N bare 8-byte TCP ping-pongs
// as the reference of this machine's loopback. Usage: command_bench [N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/command/MailServiceClient.h"
#include "mailservice/command/MailServiceTCPServerThread.h"
#include "tests/support/Net.h"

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

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;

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
    server->Stop();
    return 0;
}

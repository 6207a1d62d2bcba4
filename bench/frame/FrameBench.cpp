// Large framed strings over loopback: a sender thread writes N strings of S MiB each
// (WriteString), the reader takes them with TFrameIO::ReadString. The reference reads the
// same bytes on the same kind of connection into a buffer sized up front, so the ratio
// shows what the string reader adds on top of the socket. Usage: frame_bench [N] [S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"

using namespace vexa;
using Clock = std::chrono::steady_clock;

namespace {

// Runs aSend on a peer connection and aReceive on ours; the time of aReceive.
Clock::duration overLoopback(const std::function<void(TTcpConnection&)>& aSend,
                             const std::function<void(TTcpConnection&)>& aReceive) {
    auto ctx = std::make_shared<asio::io_context>();
    asio::ip::tcp::acceptor acceptor(*ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread sender([&] {
        asio::ip::tcp::socket s(*ctx);
        acceptor.accept(s);
        TTcpConnection c(ctx, std::move(s));
        aSend(c);
    });
    auto c = TTcpConnection::Connect("127.0.0.1", port, std::chrono::seconds(2));
    c->SetReadTimeout(std::chrono::seconds(60));
    const auto start = Clock::now();
    aReceive(*c);
    const auto elapsed = Clock::now() - start;
    sender.join();
    return elapsed;
}

void report(const char* aName, int aCount, std::size_t aBytes, Clock::duration aElapsed, double aReferenceMs) {
    const double ms = std::chrono::duration<double, std::milli>(aElapsed).count() / aCount;
    std::printf("%-36s %4d x %5.1f MiB %9.2f ms/string %8.0f MiB/s  %5.2fx reference\n", aName, aCount,
                static_cast<double>(aBytes) / (1024.0 * 1024.0), ms,
                static_cast<double>(aBytes) / (1024.0 * 1024.0) / (ms / 1000.0),
                aReferenceMs > 0 ? ms / aReferenceMs : 1.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int mib = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 16;
    const std::size_t bytes = static_cast<std::size_t>(mib) * 1024 * 1024;
    const std::string payload(bytes, 'x');

    // Reference: the same bytes (count and text) read into a buffer of the final size.
    const auto sendRaw = [&](TTcpConnection& c) {
        TFrameIO io(c);
        for (int i = 0; i < n; ++i) {
            io.WriteString(payload);
            io.Flush();
        }
    };
    const auto referenceElapsed = overLoopback(sendRaw, [&](TTcpConnection& c) {
        std::string buffer(bytes + 4, '\0');
        for (int i = 0; i < n; ++i) {
            std::size_t got = 0;
            while (got < buffer.size()) got += c.ReadSome(buffer.data() + got, buffer.size() - got);
        }
    });
    const double referenceMs = std::chrono::duration<double, std::milli>(referenceElapsed).count() / n;
    report("reference: bare read, sized buffer", n, bytes, referenceElapsed, referenceMs);

    std::size_t total = 0;
    const auto framedElapsed = overLoopback(sendRaw, [&](TTcpConnection& c) {
        TFrameIO io(c);
        for (int i = 0; i < n; ++i) total += io.ReadString().size();
    });
    if (total != bytes * static_cast<std::size_t>(n)) {
        std::fprintf(stderr, "frame_bench: read %zu bytes, expected %zu\n", total, bytes * n);
        return 1;
    }
    report("TFrameIO::ReadString", n, bytes, framedElapsed, referenceMs);
    return 0;
}

#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "framework/net/ComException.h"
#include "framework/net/TCPServerThread.h"
#include "framework/net/TcpConnection.h"
#include "tests/support/WaitUntil.h"

namespace vexa::test {

// A command-server thread on a chosen port with a fast activation tick.
class PortServerThread : public TCustomTCPServerThread {
public:
    explicit PortServerThread(std::uint16_t port, platform::Service* service = nullptr)
        : TCustomTCPServerThread(service), port_(port) {
        SetTiming(std::chrono::milliseconds(20), 1);
    }

protected:
    std::uint16_t GetDefaultPort() override { return port_; }

private:
    std::uint16_t port_;
};

// Waits (bounded) until the thread listens.
inline bool waitListening(const TCustomTCPServerThread& t, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitUntil([&] { return t.Listening(); }, limit);
}

// A connected pair of loopback connections.
struct ConnectedPair {
    std::unique_ptr<TTcpConnection> a, b;
    ConnectedPair() {
        auto ctx = std::make_shared<asio::io_context>();
        asio::ip::tcp::acceptor acc(*ctx, {asio::ip::make_address("127.0.0.1"), 0});
        const auto port = acc.local_endpoint().port();
        std::thread t([&] { a = TTcpConnection::Connect("127.0.0.1", port, std::chrono::milliseconds(2000)); });
        asio::ip::tcp::socket s(*ctx);
        acc.accept(s);
        t.join();
        b = std::make_unique<TTcpConnection>(ctx, std::move(s));
    }
};

// Raw bytes to and from a connection.
inline std::string hexBytes(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string readBytes(TTcpConnection& c, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) got += c.ReadSome(out.data() + got, n - got);
    return out;
}

// True when the peer closed (or reset) the connection within the limit; false when a
// byte came or the limit passed with the connection still open.
inline bool peerClosed(TTcpConnection& c, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    c.SetReadTimeout(limit);
    char b;
    try {
        c.ReadSome(&b, 1);
        return false;
    } catch (const EReadTimeout&) {
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace vexa::test

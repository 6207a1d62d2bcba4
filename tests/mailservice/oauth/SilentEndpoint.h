#pragma once
// A token endpoint that hangs: a TCP listener on 127.0.0.1 (a free port) that takes every
// connection and never says a word.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/service/FileDescriptor.h"
#include "tests/support/Net.h"

namespace vexa::test {

class SilentEndpoint {
  public:
    SilentEndpoint() : port_(freePort()), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const int yes = 1;
        ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (!listener_.valid() ||
            ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 8) != 0)
            throw std::runtime_error("the silent endpoint cannot listen");
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Takes the connections that came meanwhile (and keeps them open); how many came so far.
    std::size_t connections() {
        pollfd p{listener_.get(), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            platform::FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) break;
            held_.push_back(std::move(connection));
        }
        return held_.size();
    }

    // How many of the connections taken the client has closed (or reset) so far; what a
    // client sent on them is read and dropped.
    std::size_t closedByClients() {
        std::size_t closed = 0;
        for (const auto& connection : held_) {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            closed += n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
        }
        return closed;
    }

  private:
    std::uint16_t port_;
    platform::FileDescriptor listener_;
    std::vector<platform::FileDescriptor> held_;
};

}  // namespace vexa::test

#include "tests/support/DroppingPort.h"
#include "tests/support/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vexa::test {

namespace {

// Starts a connect to the port; the descriptor, or -1 when it failed at once.
int startConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in addr = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS) return fd;
    ::close(fd);
    return -1;
}

// Whether the connect on fd ended (either way) within aWait.
bool connectEnded(int fd, std::chrono::milliseconds aWait) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(aWait.count())) != 0;
}

}  // namespace

DroppingPort::DroppingPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopbackAddress(0);
    socklen_t len = sizeof addr;
    sockaddr_in bound{};
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        const std::string why = std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("dropping port: " + why);
    }
    port_ = ntohs(bound.sin_port);
    // A backlog of 0 holds one finished handshake; two leave no doubt.
    for (int i = 0; i < 2; ++i) {
        const int fd = startConnect(port_);
        if (fd < 0) break;
        clients_.push_back(fd);
        if (!connectEnded(fd, std::chrono::milliseconds(200))) break;  // already full
    }
}

DroppingPort::~DroppingPort() {
    for (const int fd : clients_) ::close(fd);
    ::close(listener_);
}

bool DroppingPort::Drops(std::chrono::milliseconds aProbe) {
    const int fd = startConnect(port_);
    if (fd < 0) return false;
    clients_.push_back(fd);
    return !connectEnded(fd, aProbe);
}

}  // namespace vexa::test

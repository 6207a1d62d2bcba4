#include "tests/support/ScriptedReplyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vexa::test {

std::string ScriptedPeer::readExact(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) throw std::runtime_error("scripted peer: read timed out");
        const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
        if (r <= 0) throw std::runtime_error("scripted peer: connection closed");
        got += static_cast<std::size_t>(r);
    }
    return out;
}

std::int64_t ScriptedPeer::readInt64() {
    const std::string b = readExact(8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return static_cast<std::int64_t>(v);
}

std::string ScriptedPeer::readString() {
    const std::string b = readExact(4);
    std::uint32_t n = 0;
    for (char c : b) n = (n << 8) | static_cast<unsigned char>(c);
    if (n > (1u << 24)) throw std::runtime_error("scripted peer: string too long");
    return readExact(n);
}

std::string ScriptedPeer::readLine() {
    std::string line;
    for (;;) {
        const char c = readExact(1)[0];
        if (c == '\n') break;
        line += c;
        if (line.size() > (1u << 20)) throw std::runtime_error("scripted peer: line too long");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void ScriptedPeer::write(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r <= 0) throw std::runtime_error("scripted peer: write failed");
        sent += static_cast<std::size_t>(r);
    }
}

void ScriptedPeer::writeInt64(std::int64_t v) {
    std::string b(8, '\0');
    auto u = static_cast<std::uint64_t>(v);
    for (auto& c : b) {
        c = static_cast<char>(u & 0xFF);
        u >>= 8;
    }
    write(b);
}

void ScriptedPeer::writeString(const std::string& s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    const char b[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
    write(std::string(b, 4) + s);
}

std::int64_t ScriptedPeer::acceptHandshakeAndCommand() {
    readExact(16);
    const std::string e2e = readString();
    writeInt64(1);
    writeString(e2e);
    const std::int64_t command = readInt64();
    const std::string e2e2 = readString();
    writeInt64(1);
    writeString(e2e2);
    return command;
}

bool ScriptedPeer::clientClosed(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
}

void ScriptedPeer::resetOnClose() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

ScriptedReplyServer::ScriptedReplyServer(Script script) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error(std::string("scripted server: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

ScriptedReplyServer::~ScriptedReplyServer() {
    stop_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string ScriptedReplyServer::lastError() const {
    std::lock_guard lock(lock_);
    return lastError_;
}

void ScriptedReplyServer::run() {
    while (!stop_.load()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0 || stop_.load() || !(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        try {
            ScriptedPeer peer(fd);
            script_(peer);
        } catch (const std::exception& e) {
            std::lock_guard lock(lock_);
            lastError_ = e.what();
        }
        ::close(fd);
    }
}

}  // namespace vexa::test

#include "tests/support/ScriptedImapServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa::test {

namespace {

void sendAll(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace

ScriptedImapServer::ScriptedImapServer(Reply reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedImapServer::~ScriptedImapServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

bool ScriptedImapServer::readable(int fd) {
    for (int i = 0; i < 100 && !stop_; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
}

void ScriptedImapServer::serve() {
    if (!readable(listener_)) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    sendAll(fd, "* OK [CAPABILITY IMAP4rev1] scripted\r\n");
    std::string pending;
    bool stalled = false;
    while (!stop_ && readable(fd)) {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto eol = pending.find("\r\n"); eol != std::string::npos; eol = pending.find("\r\n")) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 2);
            const std::string tag = line.substr(0, line.find(' '));
            const std::string command = line.substr(line.find(' ') + 1);
            if (stalled) continue;
            if (command.rfind("CAPABILITY", 0) == 0) {
                sendAll(fd, "* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
            } else if (command.rfind("LOGIN", 0) == 0 || command.rfind("LOGOUT", 0) == 0) {
                sendAll(fd, tag + " OK done\r\n");
            } else {
                const std::string answer = reply_(tag, command);
                if (answer.empty()) {
                    ::shutdown(fd, SHUT_RDWR);
                    ::close(fd);
                    return;
                }
                if (answer == "stall") {
                    stalled = true;
                    continue;
                }
                sendAll(fd, answer);
            }
        }
    }
    ::close(fd);
}

}  // namespace vexa::test

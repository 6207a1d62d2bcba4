// The IMAP command layer against a scripted server that breaks the protocol: every failure
// ends the call with an error, bounded in time and memory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mailservice/mailin/MailClient.h"
#include "mailservice/mailin/MailInException.h"

using namespace vexa::MailIn;

namespace {

// One connection: greets, lets any LOGIN in, then answers each later command line through
// `reply` (empty: close the connection; "stall": send nothing more).
class ScriptedImapServer {
  public:
    explicit ScriptedImapServer(std::function<std::string(const std::string& tag, const std::string& command)> reply)
        : reply_(std::move(reply)) {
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
    ~ScriptedImapServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    bool readable(int fd) {
        for (int i = 0; i < 100 && !stop_; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) return true;
        }
        return false;
    }
    static void sendAll(int fd, const std::string& data) {
        for (std::size_t at = 0; at < data.size();) {
            const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    void serve() {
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

    std::function<std::string(const std::string&, const std::string&)> reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TMailServer serverAt(int port) {
    TMailServer s;
    s.Server = "127.0.0.1";
    s.Port = port;
    s.User = "u";
    s.Password = "p";
    s.Protocol = ProtocolIMAP4;
    return s;
}

}  // namespace

TEST(MailInImapServerFaults, EveryBrokenAnswerEndsTheCallWithAnError) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&, const std::string&)> reply;
        const char* expected;  // part of the error text
    };
    const Case cases[] = {
        {"closed mid-answer", [](const std::string&, const std::string&) { return std::string(); }, "closed"},
        {"huge literal announced, never sent",
         [](const std::string&, const std::string& command) {
             return command.rfind("SELECT", 0) == 0 ? std::string("* 1 FETCH (BODY[] {2000000000}\r\nabc") : std::string();
         },
         "did not answer"},
        {"literal beyond every bound",
         [](const std::string&, const std::string&) { return std::string("* 1 FETCH (BODY[] {99999999999}\r\n"); },
         "too large"},
        {"refused", [](const std::string& tag, const std::string&) { return tag + " NO [ALERT] mailbox locked\r\n"; },
         "mailbox locked"},
        {"silent server", [](const std::string&, const std::string&) { return std::string("stall"); }, "did not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImapServer server(c.reply);
        TMailClient client;
        client.Timeout = 2;
        client.Connect(serverAt(server.port()));
        const auto start = std::chrono::steady_clock::now();
        try {
            client.GetMailInfoList();
            ADD_FAILURE() << "no error";
        } catch (const EMailInException& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        // Nothing more is said on a broken connection; quitting only closes it.
        EXPECT_NO_THROW(client.Quit());
        EXPECT_FALSE(client.Connected());
    }
}

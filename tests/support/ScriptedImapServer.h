#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vexa::test {

// An IMAP server on 127.0.0.1 (a free port) for one connection, for the answers a real
// server never gives: it greets, lets any LOGIN in, answers CAPABILITY and LOGOUT, and
// answers every other command line through `reply` (empty: close the connection; "stall":
// send nothing more). Every wait is bounded; stopped on destruction.
class ScriptedImapServer {
  public:
    using Reply = std::function<std::string(const std::string& tag, const std::string& command)>;
    explicit ScriptedImapServer(Reply reply);
    ~ScriptedImapServer();
    ScriptedImapServer(const ScriptedImapServer&) = delete;
    ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;

    int port() const { return port_; }

  private:
    bool readable(int fd);
    void serve();

    Reply reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vexa::test

#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::test {

// Stands in for the module on the Remote Desktop user's computer: listens on a local
// socket (the session's channel endpoint) and answers the scanning client's records.
class TerminalPeer {
public:
    explicit TerminalPeer(const std::string& socketPath);
    ~TerminalPeer();

    // Files the peer delivers on "LOAD_CLIENT_FILE"; texts it answers to other requests.
    void setFile(const std::string& name, const std::string& bytes);
    void setText(const std::string& command, const std::string& text);
    // "(DUMMY)" replies sent before every real reply.
    void setDummies(int n) { dummies_ = n; }
    // Hangs up after sending that many blocks of a download (0: never).
    void setCutAfterBlocks(int n) { cutAfter_ = n; }

    // Commands received so far (with the file name after a blank when there is one).
    std::vector<std::string> commands() const;
    // The bytes of the last "LOAD_SERVER_FILE" upload for that client file name, as sent.
    std::string received(const std::string& name) const;
    int connections() const { return connections_; }
    // Number of echo records received between blocks.
    int echoes() const { return echoes_; }

private:
    void serve();
    void session(int fd);
    int listenFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> echoes_{0};
    std::atomic<int> dummies_{0};
    std::atomic<int> cutAfter_{0};
    mutable std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> texts_;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> received_;
};

}  // namespace vexa::test

#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vexa::test {

// The peer side of one connection of a scripted command server: raw reads and writes in
// the command protocol's framing (integers 8 bytes little-endian, strings with a 4-byte
// big-endian count). Every read waits at most 10 s and raises std::runtime_error.
class ScriptedPeer {
public:
    explicit ScriptedPeer(int fd) : fd_(fd) {}
    std::string readExact(std::size_t n);
    std::int64_t readInt64();
    std::string readString();
    // One text line, without its CR LF (for line protocols such as SMTP).
    std::string readLine();
    void write(const std::string& bytes);
    void writeInt64(std::int64_t v);
    void writeString(const std::string& s);
    // The handshake and the command number as a client sends them; returns the number.
    std::int64_t acceptHandshakeAndCommand();
    // True when the client closed the connection within the limit.
    bool clientClosed(std::chrono::milliseconds limit);
    // The close that ends the connection is a reset (no orderly end of the stream).
    void resetOnClose();

private:
    int fd_;
};

// A small server on 127.0.0.1 (a free port) that answers every connection with a script,
// for testing a command client's handling of replies our own server never sends.
// Connections are served one after another on one thread; stopped on destruction.
class ScriptedReplyServer {
public:
    using Script = std::function<void(ScriptedPeer&)>;
    explicit ScriptedReplyServer(Script script);
    ~ScriptedReplyServer();
    ScriptedReplyServer(const ScriptedReplyServer&) = delete;
    ScriptedReplyServer& operator=(const ScriptedReplyServer&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }
    // The message of the last script that raised; empty when none did.
    std::string lastError() const;

private:
    void run();
    Script script_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::string lastError_;
    std::thread thread_;
};

}  // namespace vexa::test

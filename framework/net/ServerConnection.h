#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/net/TcpConnection.h"

namespace vexa {

// One client connection of a command server, whether it waits for its next exchange
// (no thread) or is being served (one connection thread).
struct TServerConnection {
    std::unique_ptr<TTcpConnection> connection;
    std::string peer;
    // Set while the connection waits without a thread (its tag in the waiting set).
    std::uint64_t tag = 0;
    std::chrono::steady_clock::time_point idleSince{};
    // Closed to make room for a new connection while its handshake was still under way;
    // under the server's lock.
    bool preempted = false;
    // Whether the exchange being served has got past its handshake (set by its session,
    // cleared when the next exchange starts): at the thread cap, connections still in
    // their handshake give way first.
    std::atomic<bool> pastHandshake{false};
};

using TServerConnectionPtr = std::shared_ptr<TServerConnection>;

}  // namespace vexa

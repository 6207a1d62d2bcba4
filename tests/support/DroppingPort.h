#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

namespace vexa::test {

// A loopback port that answers no connection attempt, as an address behind a firewall
// that drops packets: a listening socket whose accept queue is full (nobody accepts), so
// the system drops every further SYN and a connecting client waits in its SYN retries
// (minutes) unless it bounds the connect itself. Only loopback traffic, no privileges.
class DroppingPort {
public:
    DroppingPort();
    ~DroppingPort();
    DroppingPort(const DroppingPort&) = delete;
    DroppingPort& operator=(const DroppingPort&) = delete;

    std::uint16_t port() const { return port_; }
    // Whether a connect to the port was seen to hang (no answer within aProbe); false
    // where the system refuses a full queue's SYNs instead (tcp_abort_on_overflow).
    bool Drops(std::chrono::milliseconds aProbe = std::chrono::milliseconds(500));

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // The connections that fill the queue, and the probes left hanging.
    std::vector<int> clients_;
};

}  // namespace vexa::test

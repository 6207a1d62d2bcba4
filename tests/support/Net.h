#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace vexa::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, then released).
std::uint16_t freePort();

// Waits until something accepts TCP connections on 127.0.0.1:port, at most `limit`.
bool waitForPort(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace vexa::test

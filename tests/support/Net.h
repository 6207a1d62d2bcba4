#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace vexa::test {

// The IPv4 loopback address with the port (0: any free one).
sockaddr_in loopbackAddress(std::uint16_t port);

// A TCP port on 127.0.0.1 that is free and stays this process's to use: it lies below the
// range the system hands out for outgoing connections (so no client socket takes it
// meanwhile), and it is reserved for the life of this process against the other test
// processes on the machine, however many run at once.
std::uint16_t freePort();

// Waits until something accepts TCP connections on 127.0.0.1:port, at most `limit`.
bool waitForPort(std::uint16_t port, std::chrono::milliseconds limit);

// Whether something accepts connections on the local (Unix domain) socket at `path`
// (a socket file left by a program that died refuses them).
bool localSocketAnswers(const std::string& path);

// Whether the process `pid` itself holds a listening TCP socket on `port` (IPv4 or IPv6,
// any address): tells a started server from another program that answers on the port.
bool listensOn(pid_t pid, std::uint16_t port);

}  // namespace vexa::test

#include "tests/support/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexa::test {

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// The lower end of the ports the system picks for outgoing connections and bind(0).
std::uint16_t ephemeralLow() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    if (in >> low && low > 0 && low < 65536) return static_cast<std::uint16_t>(low);
    return 32768;
}

// Reserves the port against the other test processes of the machine: an abstract local
// socket of that name can be bound by one process only, and the system lets go of it when
// the process ends however it ends (no file left behind). Returns the descriptor, or -1
// when another process holds the reservation.
int reserve(std::uint16_t port) {
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "vexa-test-port-" + std::to_string(port);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return -1;
    return s.release();
}

// Whether nothing at all is bound to the TCP port (any address, any state): a bind to the
// wildcard address without SO_REUSEADDR fails otherwise.
bool unused(std::uint16_t port) {
    Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// The reservations of this process, held until it ends.
struct Reservations {
    std::mutex mutex;
    std::vector<int> fds;
};
Reservations& reservations() {
    static Reservations r;
    return r;
}

// The socket inodes listening on the port, from the kernel's socket tables.
std::set<std::string> listeningInodes(std::uint16_t port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}
}  // namespace

std::uint16_t freePort() {
    const std::uint16_t high = ephemeralLow();
    constexpr std::uint16_t kLow = 20000;
    if (high > kLow + 1000) {
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<unsigned> ports(kLow, high - 1u);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = static_cast<std::uint16_t>(ports(pick));
            Fd held{reserve(port)};
            if (held.fd < 0 || !unused(port)) continue;
            std::lock_guard lock(reservations().mutex);
            reservations().fds.push_back(held.release());
            return port;
        }
    }
    // A system whose outgoing range leaves no room below it: a port the system picks.
    Fd s{::socket(AF_INET, SOCK_STREAM, 0)};
    if (s.fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr = loopbackAddress(0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool waitForPort(std::uint16_t port, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        Fd s{::socket(AF_INET, SOCK_STREAM, 0)};
        sockaddr_in addr = loopbackAddress(port);
        if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool localSocketAnswers(const std::string& path) {
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_un addr{};
    if (s.fd < 0 || path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool listensOn(pid_t pid, std::uint16_t port) {
    const std::set<std::string> inodes = listeningInodes(port);
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        if (linkError || target.rfind("socket:[", 0) != 0) continue;
        if (inodes.count(target.substr(8, target.size() - 9))) return true;
    }
    return false;
}

}  // namespace vexa::test

#include "platform/rdp/RemoteDesktop.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/base/WaitTime.h"

namespace vexa::platform::rdp {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool waitFd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, PollTimeout(deadline - std::chrono::steady_clock::now()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        // Only the clock tells that the time is up, never poll's return alone.
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class ReadResult { kOk, kTimeout, kGone };

// Reads exactly size bytes; got tells how many came before a time-out or failure.
ReadResult readAll(int fd, void* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline,
                   std::size_t& got) {
    auto* p = static_cast<char*>(buffer);
    got = 0;
    while (got < size) {
        if (!waitFd(fd, POLLIN, deadline)) return ReadResult::kTimeout;
        const ssize_t n = ::recv(fd, p + got, size - got, 0);
        if (n == 0) return ReadResult::kGone;
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadResult::kGone;
        }
        got += static_cast<std::size_t>(n);
    }
    return ReadResult::kOk;
}

std::uint32_t frameLength(const unsigned char* h) {
    return h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
}

std::string frameHeader(std::uint32_t length) {
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
}

enum class FrameResult { kFrame, kNoneBegan, kBroken };

// Receives one frame into bytes. waitMs bounds the wait for the frame to begin; a frame
// that has begun is read whole within begunMs counted from its first byte's arrival:
// cutting it in two would lose the frame boundaries of the stream for good (the writer
// sends header and data apart and may be slow between them).
FrameResult receiveFrame(int fd, std::uint32_t waitMs, std::uint32_t begunMs, std::string& bytes) {
    if (!waitFd(fd, POLLIN, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs)))
        return FrameResult::kNoneBegan;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(begunMs);
    unsigned char h[4];
    std::size_t got = 0;
    if (readAll(fd, h, 4, deadline, got) != ReadResult::kOk) return FrameResult::kBroken;
    const std::uint32_t length = frameLength(h);
    if (length > kMaxFrameSize) return FrameResult::kBroken;
    bytes.assign(length, '\0');
    if (length && readAll(fd, bytes.data(), length, deadline, got) != ReadResult::kOk) {
        bytes.clear();
        return FrameResult::kBroken;
    }
    return FrameResult::kFrame;
}

}  // namespace

bool isRemoteSession() { return !env(kChannelSocketVariable).empty(); }

std::string channelSocketPath() { return env(kChannelSocketVariable); }

std::string sessionClientAddress() { return isRemoteSession() ? env(kClientAddressVariable) : std::string(); }

int adapterType(const std::string& sysClassNet, const std::string& name) {
    std::ifstream in(sysClassNet + "/" + name + "/type");
    int arp = -1;
    if (!(in >> arp)) return kAdapterOther;
    switch (arp) {
        case ARPHRD_ETHER:
            if (exists(sysClassNet + "/" + name + "/wireless") || exists(sysClassNet + "/" + name + "/phy80211"))
                return kAdapterWireless;
            return kAdapterEthernet;
        case ARPHRD_IEEE802_TR: return kAdapterTokenRing;
        case ARPHRD_PPP: return kAdapterPpp;
        default: return kAdapterOther;
    }
}

std::vector<NetworkAdapter> networkAdapters(const std::string& sysClassNet) {
    std::vector<NetworkAdapter> adapters;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return adapters;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, ::freeifaddrs);
    auto find = [&adapters](const std::string& name) -> NetworkAdapter* {
        for (auto& a : adapters)
            if (a.name == name) return &a;
        return nullptr;
    };
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name || (it->ifa_flags & IFF_LOOPBACK)) continue;
        NetworkAdapter* a = find(it->ifa_name);
        if (!a) {
            adapters.push_back(NetworkAdapter{it->ifa_name, adapterType(sysClassNet, it->ifa_name), {}});
            a = &adapters.back();
        }
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) a->ipv4.emplace_back(text);
        }
    }
    for (auto& a : adapters)
        if (a.ipv4.empty()) a.ipv4.emplace_back("0.0.0.0");
    return adapters;
}

std::unique_ptr<VirtualChannel> VirtualChannel::Open(const std::string& channelName) {
    const std::string path = channelSocketPath();
    if (path.empty()) return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<VirtualChannel> channel(new VirtualChannel(fd));
    // A peer that stops reading (or a full backlog) must not block the caller for ever:
    // connect and every write give up after this time.
    const timeval sendLimit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    if (!writeFrame(fd, channelName)) return nullptr;
    return channel;
}

VirtualChannel::~VirtualChannel() {
    if (fd_ >= 0) ::close(fd_);
}

bool VirtualChannel::Write(const void* data, std::uint32_t length, std::uint32_t& written) {
    written = 0;
    if (broken_) return false;
    if (!writeAll(fd_, frameHeader(length).data(), 4) || !writeAll(fd_, data, length)) {
        broken_ = true;
        return false;
    }
    written = length;
    return true;
}

bool VirtualChannel::Read(std::uint32_t timeoutMs, void* buffer, std::uint32_t size, std::uint32_t& read) {
    read = 0;
    if (broken_) return false;
    if (pendingAt_ >= pending_.size()) {
        // The time-out bounds the wait for the next frame; a frame that has begun gets the
        // same time again from its arrival (at least kBegunFrameMs, so that a reader's short
        // polling slice never cuts a frame in two).
        pending_.clear();
        pendingAt_ = 0;
        switch (receiveFrame(fd_, timeoutMs, std::max(timeoutMs, kBegunFrameMs), pending_)) {
            case FrameResult::kNoneBegan:
                return false;  // nothing has begun: the channel stays usable
            case FrameResult::kBroken:
                broken_ = true;  // the frame boundaries are lost for good
                return false;
            case FrameResult::kFrame:
                break;
        }
    }
    const std::size_t n = std::min<std::size_t>(size, pending_.size() - pendingAt_);
    if (n) std::memcpy(buffer, pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    read = static_cast<std::uint32_t>(n);
    return true;
}

bool VirtualChannel::InputWaiting() const {
    if (pendingAt_ < pending_.size()) return true;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r != 0;  // a failed look counts as something there: the channel is not trusted
}

bool writeFrame(int fd, const std::string& bytes) {
    return writeAll(fd, frameHeader(static_cast<std::uint32_t>(bytes.size())).data(), 4) &&
           writeAll(fd, bytes.data(), bytes.size());
}

bool readFrame(int fd, std::string& bytes, std::uint32_t timeoutMs) {
    constexpr std::uint32_t kStartedFrameMs = 30000;
    return receiveFrame(fd, timeoutMs, std::max(timeoutMs, kStartedFrameMs), bytes) == FrameResult::kFrame;
}

}  // namespace vexa::platform::rdp

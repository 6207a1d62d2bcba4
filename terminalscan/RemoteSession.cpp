#include "terminalscan/RemoteSession.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "framework/toolbox/TerminalClientHook.h"
#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/TerminalClient.h"

namespace vexa {

namespace {

struct IpRemoteState {
    std::mutex lock;
    bool initialised = false;
    bool remoteSession = false;
    bool connectStateUnknown = false;
    std::vector<std::string> clientIPs;
    std::vector<std::string> localIPs;
};

IpRemoteState& state() {
    static IpRemoteState s;
    return s;
}

// No session ids here: a process outside a remote session stands where a service in
// session 0 stood (all-adapters path, unknown connection state).
std::uint32_t sessionId() { return platform::rdp::isRemoteSession() ? 1u : 0u; }

std::vector<std::string> adapterIPs(const std::vector<int>* types) {
    std::vector<std::string> out;
    try {
        for (const auto& adapter : platform::rdp::networkAdapters()) {
            if (types && std::find(types->begin(), types->end(), adapter.type) == types->end()) continue;
            for (const auto& ip : adapter.ipv4) out.push_back(ip.substr(0, 16));
        }
    } catch (...) {
        out.clear();
    }
    return out;
}

void installHook() {
    InstallTerminalClientHook(TerminalClientHook{&RemoteSession, &CheckTerminalClient});
}

IpRemoteState& initialised() {
    auto& s = state();
    bool needed;
    {
        std::lock_guard g(s.lock);
        needed = !s.initialised;
    }
    if (needed) InitializeIpRemote();
    return s;
}

}  // namespace

void CleanIPAddressList(std::vector<std::string>& aList) {
    for (std::size_t i = aList.size(); i-- > 0;)
        if (aList[i].compare(0, 2, "0.") == 0) aList.erase(aList.begin() + static_cast<std::ptrdiff_t>(i));
    if (aList.empty()) aList.emplace_back("127.0.0.1");
}

bool IsRemoteSession() { return platform::rdp::isRemoteSession(); }

std::int32_t GetRemoteConnectState() {
    if (sessionId() == 0) return -1;
    // Active (0) while the session's channel endpoint is there.
    const std::string endpoint = platform::rdp::channelSocketPath();
    struct stat st {};
    return !endpoint.empty() && ::stat(endpoint.c_str(), &st) == 0 ? 0 : -1;
}

std::vector<std::string> GetRemoteClientIPs() {
    if (sessionId() == 0) return GetAllAdapterIPs();
    std::vector<std::string> out;
    // Only an IPv4 client has an IPv4 address: an IPv6 or malformed value is no address
    // at all, never four bytes read out of something else.
    in_addr address{};
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, platform::rdp::sessionClientAddress().c_str(), &address) == 1 &&
        ::inet_ntop(AF_INET, &address, text, sizeof text))
        out.emplace_back(text);
    return out;
}

std::vector<std::string> GetAdapterIPs(const std::vector<int>& aTypes) { return adapterIPs(&aTypes); }

std::vector<std::string> GetAllAdapterIPs() { return adapterIPs(nullptr); }

void InitializeIpRemote() {
    bool remote = false;
    try {
        remote = IsRemoteSession();
    } catch (...) {
        remote = false;
    }
    const bool stateUnknown = remote && GetRemoteConnectState() == -1;
    std::vector<std::string> client = GetRemoteClientIPs();
    std::vector<std::string> local = GetAdapterIPs({platform::rdp::kAdapterEthernet, platform::rdp::kAdapterTokenRing});
    if (!remote) {
        try {
            for (const auto& ip : GetAllAdapterIPs())
                if (std::find(client.begin(), client.end(), ip) == client.end()) client.push_back(ip);
        } catch (...) {
        }
    }
    CleanIPAddressList(client);
    CleanIPAddressList(local);

    auto& s = state();
    {
        std::lock_guard g(s.lock);
        s.remoteSession = remote;
        s.connectStateUnknown = stateUnknown;
        s.clientIPs = std::move(client);
        s.localIPs = std::move(local);
        s.initialised = true;
    }
    // The tool box's terminal-mode test is linked to this module when it is initialised
    // (explicitly, or by the first use of any of its functions), never at load time.
    installHook();
}

void FinalizeIpRemote() {
    auto& s = state();
    std::lock_guard g(s.lock);
    s.clientIPs.clear();
    s.localIPs.clear();
}

bool RemoteSession() {
    auto& s = initialised();
    std::lock_guard g(s.lock);
    return s.remoteSession;
}

bool RemoteConnectStateUnknown() {
    auto& s = initialised();
    std::lock_guard g(s.lock);
    return s.connectStateUnknown;
}

std::vector<std::string> ClientIPAddresses() {
    auto& s = initialised();
    std::lock_guard g(s.lock);
    return s.clientIPs;
}

std::vector<std::string> LocalIPAddresses() {
    auto& s = initialised();
    std::lock_guard g(s.lock);
    return s.localIPs;
}

}  // namespace vexa

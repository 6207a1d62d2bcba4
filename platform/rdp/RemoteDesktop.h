#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexa::platform::rdp {

// The stand-in for Remote Desktop sessions and their virtual channels.
//
// A process runs "in a remote session" when the environment variable
// VEXA_RDP_CHANNEL_SOCKET names a local (AF_UNIX, stream) socket: the peer on that
// socket stands in for the module on the user's computer. Without it every query says
// "not remote" and no channel can be opened. VEXA_RDP_CLIENT_ADDRESS may name the
// remote client's IPv4 address (the session's client-address query).
inline constexpr char kChannelSocketVariable[] = "VEXA_RDP_CHANNEL_SOCKET";
inline constexpr char kClientAddressVariable[] = "VEXA_RDP_CLIENT_ADDRESS";

// The remote-session system metric.
bool isRemoteSession();
// The socket path of the session; empty outside a session.
std::string channelSocketPath();
// The session's client address as the session query gives it; empty when unknown.
std::string sessionClientAddress();

// ---- adapter list (the stand-in for the IP helper's adapter list)

// Adapter types with the platform's numbers.
enum AdapterType : int {
    kAdapterOther = 1,
    kAdapterEthernet = 6,
    kAdapterTokenRing = 9,
    kAdapterPpp = 23,
    kAdapterWireless = 71,
};

struct NetworkAdapter {
    std::string name;
    int type = kAdapterOther;
    // IPv4 addresses in dotted decimal text, in the kernel's order; "0.0.0.0" alone
    // for an adapter without an address (as the platform's list showed it).
    std::vector<std::string> ipv4;
};

// Every network adapter except loopback, in the kernel's order (getifaddrs), the type
// from <sysClassNet>/<name>/type: 1 is Ethernet (wireless when the adapter has a
// "wireless" or "phy80211" entry), 800 token ring, 512 PPP, anything else "other".
std::vector<NetworkAdapter> networkAdapters(const std::string& sysClassNet = "/sys/class/net");
// The type of one adapter from its sysfs folder (exposed for tests).
int adapterType(const std::string& sysClassNet, const std::string& name);

// ---- virtual channel over the session socket
//
// Wire: on open, one frame with the channel name; afterwards every Write is one frame
// (4-byte little-endian length, then the bytes). Read hands out one frame's bytes (a
// frame longer than the buffer is handed out over several reads). A frame announced
// longer than kMaxFrameSize is refused (the channel then counts as broken).
inline constexpr std::uint32_t kMaxFrameSize = 16u << 20;
// The least time a frame that has begun gets to arrive whole, however short the read's
// time-out (its header and data are written apart).
inline constexpr std::uint32_t kBegunFrameMs = 1000;

class VirtualChannel {
public:
    // Connects to the session socket and names the channel; null when there is no
    // session or nobody answers.
    static std::unique_ptr<VirtualChannel> Open(const std::string& channelName);
    ~VirtualChannel();
    VirtualChannel(const VirtualChannel&) = delete;
    VirtualChannel& operator=(const VirtualChannel&) = delete;

    // Writes the bytes as one frame; false when the peer is gone.
    bool Write(const void* data, std::uint32_t length, std::uint32_t& written);
    // Reads up to size bytes of the next frame; false when none begins within the time-out
    // (the channel stays usable) or when the peer is gone. A frame that has begun must
    // arrive whole within the time-out (at least kBegunFrameMs) counted from its first
    // byte, else the channel breaks.
    bool Read(std::uint32_t timeoutMs, void* buffer, std::uint32_t size, std::uint32_t& read);
    // The peer has gone, or a read broke off inside a frame, or a frame was too long:
    // every further read and write fails at once.
    bool Broken() const { return broken_; }
    // A look without waiting and without taking anything: whether something is there to
    // be read now (the rest of a frame, a byte on the socket, the peer's hang-up).
    bool InputWaiting() const;

private:
    explicit VirtualChannel(int fd) : fd_(fd) {}
    int fd_;
    std::string pending_;  // rest of a frame not yet handed out
    std::size_t pendingAt_ = 0;
    bool broken_ = false;
};

// Frame helpers for a peer (tests stand one in for the user's computer).
bool writeFrame(int fd, const std::string& bytes);
// Reads one frame; false on end of stream, error, or when none begins within timeoutMs
// (a frame that has begun is read whole, within 30 s at least).
bool readFrame(int fd, std::string& bytes, std::uint32_t timeoutMs);

}  // namespace vexa::platform::rdp

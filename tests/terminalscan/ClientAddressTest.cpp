#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/RemoteSession.h"
#include "terminalscan/TerminalClient.h"
#include "terminalscan/VirtualChannel.h"

namespace vexa {
namespace {

// The session's client address is read as IPv4 only when it is one: an IPv6 client or a
// damaged value gives no address (and so the fallback), never four stray bytes.
TEST(ClientAddress, OnlyAnIPv4ClientAddressIsTaken) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"192.0.2.15", "192.0.2.15"},
        {"10.1.2.3", "10.1.2.3"},
        {"::1", "127.0.0.1"},
        {"2001:db8::7", "127.0.0.1"},
        {"::ffff:192.0.2.15", "127.0.0.1"},
        {"fe80::1%eth0", "127.0.0.1"},
        {"192.0.2", "127.0.0.1"},
        {"192.0.2.256", "127.0.0.1"},
        {"192.0.2.15 ", "127.0.0.1"},
        {"192.0.2.15.9", "127.0.0.1"},
        {"host.example", "127.0.0.1"},
        {"0.0.0.0", "127.0.0.1"},  // "0." entries are dropped as before
    };
    ::setenv(platform::rdp::kChannelSocketVariable, "/nonexistent/vexa-peer.sock", 1);
    for (const auto& [given, taken] : cases) {
        ::setenv(platform::rdp::kClientAddressVariable, given.c_str(), 1);
        InitializeIpRemote();
        EXPECT_TRUE(RemoteSession());
        EXPECT_EQ(ClientIPAddresses(), std::vector<std::string>{taken}) << given;
    }
    ::unsetenv(platform::rdp::kChannelSocketVariable);
    ::unsetenv(platform::rdp::kClientAddressVariable);
    InitializeIpRemote();
    ResetTerminalClient();
}

}  // namespace
}  // namespace vexa

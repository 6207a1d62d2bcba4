#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/VirtualChannel.h"
#include "tests/support/TempDir.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// The reuse time is measured on the holder's own monotonic clock; this one is moved by
// hand, so three minutes pass at once.
TEST(ChannelHolder, ReuseTimeRunsOnTheMonotonicClockFromTheFirstRelease) {
    test::TempDir dir;
    const std::string socket = (dir / "peer.sock").string();
    test::TerminalPeer peer(socket);
    ::setenv(platform::rdp::kChannelSocketVariable, socket.c_str(), 1);
    const auto open = [] {
        return TChannelHandle(platform::rdp::VirtualChannel::Open(kTerminalChannelName));
    };
    TChannelHolder::Clock::time_point now{std::chrono::hours(1)};
    TChannelHolder holder([&now] { return now; });

    TChannelHandle a = open();
    ASSERT_TRUE(a);
    holder.SetChannel(a);
    now += TChannelHolder::kKeepTime;  // exactly at the limit: still recent
    EXPECT_EQ(holder.GetChannel(), a);
    EXPECT_FALSE(holder.Holding());

    holder.SetChannel(a);
    now += TChannelHolder::kKeepTime + 1ms;
    EXPECT_EQ(holder.GetChannel(), nullptr);
    EXPECT_FALSE(holder.Holding());

    // Releasing the held channel again does not renew its time stamp.
    holder.SetChannel(a);
    now += 100s;
    holder.SetChannel(a);
    now += 100s;
    EXPECT_EQ(holder.GetChannel(), nullptr);

    // A different channel replaces (and closes) the held one and starts its own time.
    std::weak_ptr<platform::rdp::VirtualChannel> first = a;
    holder.SetChannel(a);
    a.reset();
    TChannelHandle b = open();
    ASSERT_TRUE(b);
    now += 170s;
    holder.SetChannel(b);
    EXPECT_TRUE(first.expired());
    now += 170s;
    EXPECT_EQ(holder.GetChannel(), b);
    ::unsetenv(platform::rdp::kChannelSocketVariable);
}

}  // namespace
}  // namespace vexa

#include "platform/base/WaitTime.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <climits>

#include "platform/service/FileDescriptor.h"

namespace vexa::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct Row {
    const char* name;
    nanoseconds left;
    milliseconds wait;
    int pollTimeout;
};

TEST(WaitTime, RoundsUpToWholeMillisecondsAndNeverBelowZero) {
    constexpr auto kHugeMs = milliseconds(nanoseconds::max().count() / 1000000 + 1);
    const Row rows[] = {
        {"nothing left", 0ns, 0ms, 0},
        {"one nanosecond", 1ns, 1ms, 1},
        {"999 microseconds", 999us, 1ms, 1},
        {"one millisecond", 1ms, 1ms, 1},
        {"one millisecond and a nanosecond", 1ms + 1ns, 2ms, 2},
        {"past int's milliseconds", milliseconds(INT_MAX) + 1ms, milliseconds(INT_MAX) + 1ms, INT_MAX},
        {"huge", nanoseconds::max(), kHugeMs, INT_MAX},
        {"a nanosecond past", -1ns, 0ms, 0},
        {"long past", -5s, 0ms, 0},
        {"most negative", nanoseconds::min(), 0ms, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CeilWait(row.left), row.wait);
        EXPECT_EQ(PollTimeout(row.left), row.pollTimeout);
    }
}

// A poll handed the time left ends at the deadline, not before it: with less than a
// millisecond left, cut toward zero, it would be a poll of 0 that ends at once.
TEST(WaitTime, APollGivenTheTimeLeftEndsNoSoonerThanTheDeadline) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const FileDescriptor reader(fds[0]), writer(fds[1]);  // nothing is ever written
    for (const nanoseconds left : {nanoseconds(1ns), nanoseconds(300us), nanoseconds(999us), 1ms + 1ns}) {
        const auto deadline = std::chrono::steady_clock::now() + left;
        pollfd p{reader.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, PollTimeout(deadline - std::chrono::steady_clock::now())), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - deadline, 0ns) << "with " << left.count() << " ns left";
    }
}

}  // namespace
}  // namespace vexa::platform

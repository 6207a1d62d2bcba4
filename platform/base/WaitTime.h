#pragma once
#include <algorithm>
#include <chrono>
#include <climits>

namespace vexa::platform {

// What to hand a wait (a condition's wait_for, a sleep, a bound in milliseconds) that must
// not end before a deadline: aLeft (deadline - now) rounded up to whole milliseconds, none
// once the deadline has passed. Cut toward zero, the wait would end up to a millisecond
// early, and a loop that looks at the deadline again would spin with waits of 0 through
// its last millisecond.
constexpr std::chrono::milliseconds CeilWait(std::chrono::nanoseconds aLeft) noexcept {
    if (aLeft <= std::chrono::nanoseconds::zero()) return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(aLeft);
}

// The same as a time-out for poll and epoll_wait: never negative (that would wait without
// end) and at most what their int holds.
constexpr int PollTimeout(std::chrono::nanoseconds aLeft) noexcept {
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(CeilWait(aLeft).count(), INT_MAX));
}

}  // namespace vexa::platform

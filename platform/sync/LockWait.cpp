#include "platform/sync/LockWait.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vexa::platform {

LockWaitResult WaitForFlock(int fd, std::chrono::milliseconds bound, std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockWaitResult::Acquired;
        if (errno != EWOULDBLOCK && errno != EINTR) return LockWaitResult::Failed;
        if (stop.stop_requested()) return LockWaitResult::Stopped;
        const auto waited = Clock::now() - start;
        if (bound.count() >= 0 && waited >= bound) return LockWaitResult::Timeout;
        auto step = std::chrono::duration_cast<Clock::duration>(pause);
        if (bound.count() >= 0) step = std::min<Clock::duration>(step, bound - waited);
        std::this_thread::sleep_for(step);
        // Short steps throughout: a stop is seen within 50 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace vexa::platform

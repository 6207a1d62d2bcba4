#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vexa::platform {

// An exclusive flock on a file as the kernel's lock list (/proc/locks) tells it, by the
// file's device and inode: how a lock file that this user may not open is told held or
// free. `pid` is the process that took the lock, 0 where the kernel does not show it
// here (another pid namespace). Waiters and shared locks are no holders.
struct FlockHolding {
    std::uint32_t pid = 0;
};

std::optional<FlockHolding> ExclusiveFlockOn(dev_t device, ino_t inode);

}  // namespace vexa::platform

#pragma once
#include <chrono>
#include <stop_token>

namespace vexa::platform {

// How a wait on an flock ended.
enum class LockWaitResult {
    Acquired,
    Timeout,  // another process held it for the whole bound
    Stopped,  // the waiter was told to stop
    Failed,   // the descriptor cannot be locked at all
};

// The longest a program waits on a lock file that others may hold: the run folder's
// files can be locked by any member of the service group, and a wait without end would
// hold up restarts and stops for as long as such a holder likes.
inline constexpr std::chrono::milliseconds kLockWaitBound{5000};

// Takes an exclusive flock on fd, never blocking in the kernel: tries without waiting
// in short, growing steps until the bound has passed (a negative bound: no bound) or
// `stop` is requested, which ends the wait within one step.
LockWaitResult WaitForFlock(int fd, std::chrono::milliseconds bound, std::stop_token stop = {});

}  // namespace vexa::platform

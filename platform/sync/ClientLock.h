#pragma once

namespace vexa::platform {

// The process-wide client lock: a recursive lock inside the process (its name was
// private to the process on the platform, so no file lock is needed). The thread that
// locked must unlock, as often as it locked. An unlock by a thread that does not hold
// the lock is ignored; a thread that ends while holding it abandons it: the lock is
// freed at the thread's exit, so the next caller gets it (as with an abandoned mutex)
// and nobody waits for ever.
class ClientLock {
public:
    // Blocks until the calling thread holds the lock; always true (kept Boolean for
    // callers that check the platform's wait result).
    static bool Lock();
    // False when the lock could not be had at once.
    static bool TryLock();
    static void Unlock();
    // True when the calling thread holds the lock.
    static bool HeldByCurrentThread();
};

// Holds the client lock for a scope.
class ClientLockGuard {
public:
    ClientLockGuard() { ClientLock::Lock(); }
    ~ClientLockGuard() { ClientLock::Unlock(); }
    ClientLockGuard(const ClientLockGuard&) = delete;
    ClientLockGuard& operator=(const ClientLockGuard&) = delete;
};

}  // namespace vexa::platform

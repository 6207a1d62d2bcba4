#include "platform/sync/ClientLock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vexa::platform {

namespace {

// Owner and recursion count under a plain mutex; waiters sleep on the condition.
struct LockState {
    std::mutex mutex;
    std::condition_variable freed;
    std::thread::id owner;
    unsigned count = 0;
};

LockState& state() {
    static LockState s;  // never destroyed before the threads that use it
    return s;
}

void releaseAll(LockState& s) {
    s.owner = std::thread::id();
    s.count = 0;
    s.freed.notify_one();
}

// One per thread that ever took the lock: its destructor runs at the thread's exit and
// frees a lock the thread still holds.
struct ThreadExitRelease {
    bool armed = false;
    ~ThreadExitRelease() {
        if (!armed) return;
        LockState& s = state();
        std::lock_guard<std::mutex> g(s.mutex);
        if (s.count > 0 && s.owner == std::this_thread::get_id()) releaseAll(s);
    }
};

void armExitRelease() {
    thread_local ThreadExitRelease release;
    release.armed = true;
}

bool acquire(bool wait) {
    LockState& s = state();
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(s.mutex);
    if (s.count > 0 && s.owner == self) {
        ++s.count;
        return true;
    }
    if (!wait && s.count > 0) return false;
    s.freed.wait(g, [&] { return s.count == 0; });
    s.owner = self;
    s.count = 1;
    g.unlock();
    armExitRelease();
    return true;
}

}  // namespace

bool ClientLock::Lock() { return acquire(true); }

bool ClientLock::TryLock() { return acquire(false); }

void ClientLock::Unlock() {
    LockState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.count == 0 || s.owner != std::this_thread::get_id()) return;
    if (--s.count == 0) releaseAll(s);
}

bool ClientLock::HeldByCurrentThread() {
    LockState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.count > 0 && s.owner == std::this_thread::get_id();
}

}  // namespace vexa::platform

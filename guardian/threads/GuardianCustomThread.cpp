/*
 * Gives the guardian's threads a repeated work cycle and an ending that leaves room for cleanup.
 * Execute runs the cycles in the thread itself, while Terminate runs in the caller's thread and
 * does the cleanup between setting FTerminating and setting Terminated. Both sides meet at
 * FWakeLock and FWake, so a pause ends early on either flag.
 */
#include "guardian/threads/GuardianCustomThread.h"

#include <algorithm>

#include "platform/base/WaitTime.h"

namespace vexa {

TVEXA_VezerudeVuzazuvo_CustomThread::TVEXA_VezerudeVuzazuvo_CustomThread(platform::Service* aService)
    : TVEXA_Service_Thread(aService) {}

void TVEXA_VezerudeVuzazuvo_CustomThread::Terminate() {
    {
        // Set under the lock because a Pause that has tested the flag but does not sleep yet would
        // otherwise miss the wake-up.
        std::lock_guard lock(FWakeLock);
        FTerminating.store(true);
    }
    FStop.request_stop();
    FWake.notify_all();
    try {
        BeforeTerminate();
    } catch (...) {
        TThread::Terminate();  // the thread must end all the same
        throw;
    }
    TThread::Terminate();
}

void TVEXA_VezerudeVuzazuvo_CustomThread::BeforeTerminate() { ActiveChanged(false); }

// Taking the lock for a moment closes the same gap for Terminated: a waiter is either asleep by
// then or sees the flag.
void TVEXA_VezerudeVuzazuvo_CustomThread::TerminatedSet() {
    { std::lock_guard lock(FWakeLock); }
    FWake.notify_all();
}

void TVEXA_VezerudeVuzazuvo_CustomThread::Pause(std::chrono::milliseconds aLimit) {
    std::unique_lock lock(FWakeLock);
    FWake.wait_for(lock, aLimit, [this] { return FTerminating.load() || Terminated(); });
}

void TVEXA_VezerudeVuzazuvo_CustomThread::Execute() {
    using Clock = std::chrono::steady_clock;
    if (!Terminated()) ActiveChanged(true);
    while (!Terminated()) {
        // Counted from the cycle's start: an interval of 1000 ms with 300 ms of work leaves 700,
        // slept as 500 and 200.
        const auto due = Clock::now() + std::chrono::milliseconds(GetInterval());
        if (CanExecute()) InternalExecute();
        if (FTerminating.load()) {
            // BeforeTerminate runs in the thread that ends this one: wait for it here
            // rather than spinning through empty cycles.
            std::unique_lock lock(FWakeLock);
            FWake.wait(lock, [this] { return Terminated(); });
            break;
        }
        while (!Terminated() && Clock::now() < due) {
            const auto left = platform::CeilWait(due - Clock::now());
            Pause(std::min(left, std::chrono::milliseconds(500)));
            if (FTerminating.load()) break;
        }
    }
}

}  // namespace vexa

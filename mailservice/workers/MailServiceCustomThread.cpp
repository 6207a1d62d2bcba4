#include "mailservice/workers/MailServiceCustomThread.h"

#include <pthread.h>

#include <algorithm>

#include "platform/base/WaitTime.h"

namespace vexa {

void TVexa_MailService_CustomThread::Execute() {
    struct ExitGuard {
        TVexa_MailService_CustomThread& self;
        ~ExitGuard() { self.ThreadExiting(); }
    } guard{*this};

    {
        // Serialised with the deactivation, so a terminate request that races the start
        // never leaves the bit set.
        std::lock_guard<std::mutex> lock(FStateLock);
        if (!Terminated()) {
            ActiveChanged(true);
            FActive = true;
        }
    }
    while (!Terminated()) {
        const auto start = std::chrono::steady_clock::now();
        auto deadline = start + std::chrono::milliseconds(std::max<std::int64_t>(GetInterval(), 0));
        // A stop that came while the gate was tested (its database attach can take seconds)
        // skips the cycle's work: the thread ends within one attach, not two.
        if (CanExecute() && !Terminated())
            InternalExecute();
        else
            // A closed gate (a rest period, a restore) is tested again one wait step later
            // at the soonest: with an interval of 0 it would be tested without a pause and
            // keep a core busy for nothing. Cycles with work still follow without a pause.
            deadline = std::max(deadline, start + kWaitStep);
        while (!Terminated()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            const auto left = platform::CeilWait(deadline - now);
            SleepUnlessTerminated(std::min(left, kWaitStep));
        }
    }
}

void TVexa_MailService_CustomThread::TerminatedSet() {
    {
        std::lock_guard<std::mutex> lock(FWakeLock);
    }
    FWake.notify_all();
    deactivateOnce();
}

void TVexa_MailService_CustomThread::deactivateOnce() {
    // Only a thread that announced itself takes its bit back, and only once.
    std::lock_guard<std::mutex> lock(FStateLock);
    if (!FActive || FDeactivated) return;
    FDeactivated = true;
    try {
        BeforeTerminate();
    } catch (const std::exception& e) {
        EventLog_Error("VEXA MailService", "Exception raised", e.what());
    }
}

bool TVexa_MailService_CustomThread::SleepUnlessTerminated(std::chrono::milliseconds aWait) {
    std::unique_lock<std::mutex> lock(FWakeLock);
    return !FWake.wait_for(lock, aWait, [this] { return Terminated(); });
}

void TVexa_MailService_CustomThread::NameThread(const std::string& aName) {
    pthread_setname_np(pthread_self(), aName.substr(0, 15).c_str());
}

}  // namespace vexa

#include "mailservice/workers/MailServiceCustomThread.h"

#include <pthread.h>

#include <algorithm>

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
        const auto deadline = start + std::chrono::milliseconds(std::max<std::int64_t>(GetInterval(), 0));
        if (CanExecute()) InternalExecute();
        while (!Terminated()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            SleepUnlessTerminated(std::min(left, std::chrono::milliseconds(500)));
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

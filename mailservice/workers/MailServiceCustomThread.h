#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/threads/ServiceThread.h"

namespace vexa {

// Base of the mail service's threads: one cycle (InternalExecute) when CanExecute
// allows it, repeated every GetInterval milliseconds counted from the start of the
// cycle on a monotonic clock; after a closed gate the next test waits one wait step. A
// terminate request ends the wait at once; a cycle in progress ends as its class
// decides (the workers look at the request between mails). ActiveChanged(true) runs
// when the thread starts, ActiveChanged(false) when it is terminated or, at the latest,
// when its body ends, so a running bit never outlives the thread.
class TVexa_MailService_CustomThread : public TVEXA_Service_Thread {
  public:
    using TVEXA_Service_Thread::TVEXA_Service_Thread;

    bool Terminating() const { return Terminated(); }

  protected:
    // The step of the wait between cycles: a terminate request is seen at once, and a
    // closed gate is tested again after one step.
    static constexpr std::chrono::milliseconds kWaitStep{500};

    virtual void ActiveChanged(bool /*aActive*/) {}
    // Runs once, on the thread that asks for the end (or the thread itself at its end).
    virtual void BeforeTerminate() { ActiveChanged(false); }
    virtual void InternalExecute() {}
    virtual std::int64_t GetStateMask() const { return 0; }
    // Milliseconds; a negative value counts as 0.
    virtual std::int64_t GetInterval() { return 0; }
    virtual bool CanExecute() { return !Terminated(); }
    // Called on the thread as the last step of its body, also after an exception.
    virtual void ThreadExiting() { deactivateOnce(); }

    // Waits up to aWait, returning early (false) on a terminate request.
    bool SleepUnlessTerminated(std::chrono::milliseconds aWait);
    // Names the thread for debuggers (the system keeps the first 15 bytes).
    static void NameThread(const std::string& aName);

    void Execute() override;
    void TerminatedSet() override;

  private:
    void deactivateOnce();

    std::mutex FStateLock;
    bool FActive = false;
    bool FDeactivated = false;
    std::mutex FWakeLock;
    std::condition_variable FWake;
};

}  // namespace vexa

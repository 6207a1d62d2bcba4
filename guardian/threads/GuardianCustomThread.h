#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "framework/threads/ServiceThread.h"

namespace vexa {

// The guardian's thread base. Terminate ends a thread in two steps: it first marks the
// thread terminating (its work loop returns at its next check), runs BeforeTerminate in
// the calling thread, and only then sets Terminated. Until then the thread body keeps
// the object alive and idle, so BeforeTerminate may still use the thread's fields.
class TVEXA_VezerudeVuzazuvo_CustomThread : public TVEXA_Service_Thread {
public:
    explicit TVEXA_VezerudeVuzazuvo_CustomThread(platform::Service* aService);

    bool Terminating() const { return FTerminating.load(); }
    // Requested as the thread is told to end, before BeforeTerminate runs: the lock
    // waits and copies of its work end at once.
    std::stop_token StopToken() const { return FStop.get_token(); }
    // Every caller in the guardian ends its threads through this, never through the
    // thread class's plain terminate request.
    void Terminate();

protected:
    virtual void ActiveChanged(bool aActive) = 0;
    virtual void BeforeTerminate();
    // The thread's work; returns when the thread is told to end.
    virtual void InternalExecute() = 0;
    // The least time between the starts of two cycles, in milliseconds.
    virtual std::int32_t GetInterval() { return 0; }
    virtual bool CanExecute() { return !Terminated(); }

    void Execute() override;
    void TerminatedSet() override;
    // Sleeps up to aLimit; returns early once the thread is told to end.
    void Pause(std::chrono::milliseconds aLimit);

private:
    std::atomic<bool> FTerminating{false};
    std::stop_source FStop;
    std::mutex FWakeLock;
    std::condition_variable FWake;
};

}  // namespace vexa

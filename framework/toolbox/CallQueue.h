#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/core/Exception.h"

namespace vexa {

// Raised by CallQueue::Call when the queue is closed before its serving thread ran the call.
class ECallQueueClosed : public Exception {
public:
    using Exception::Exception;
};

// Calls that other threads hand to one serving thread: each caller blocks until the
// serving thread has run its call and gets the call's exception back. The serving
// thread runs calls only where it chooses to (ServePending, WaitAndServe), so a
// call never interrupts it in the middle of its own work.
//
// AsyncExecution serves such a queue while it waits for its worker, and the worker
// reaches it through RunInCaller. An event loop can serve a queue of its own: the
// posted handler is told (in the posting thread) that a call is waiting, so it can
// schedule ServePending in the serving thread.
class CallQueue {
public:
    CallQueue() = default;
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Runs aCall in the serving thread and waits for it; rethrows its exception. Raises
    // ECallQueueClosed when the queue is (or becomes) closed before the call ran.
    void Call(const std::function<void()>& aCall);

    // Serving side: runs every call pending now, in the order they came; the number run.
    std::size_t ServePending();
    // Serving side: waits up to aTimeout until a call is pending or Wake was called,
    // then serves what is pending. False once the queue is closed.
    bool WaitAndServe(std::chrono::milliseconds aTimeout);
    // Ends a WaitAndServe early (also one that starts later: the wake is kept until used).
    void Wake();
    // Rejects pending and later calls with ECallQueueClosed and wakes the serving thread.
    void Close();

    // Told after each posted call, in the posting thread; must not block.
    void SetPostedHandler(std::function<void()> aHandler);

    // The queue that the thread waiting for the current thread serves (set for an
    // AsyncExecution worker), or null.
    static CallQueue* OfCaller();
    // Runs aCall through OfCaller() when there is one, else directly.
    static void RunInCaller(const std::function<void()>& aCall);

    // Makes aQueue the current thread's OfCaller() for the scope's life.
    class CallerScope {
    public:
        explicit CallerScope(CallQueue& aQueue);
        ~CallerScope();
        CallerScope(const CallerScope&) = delete;
        CallerScope& operator=(const CallerScope&) = delete;

    private:
        CallQueue* previous_;
    };

private:
    struct Pending {
        const std::function<void()>* call;
        bool done = false;
        bool rejected = false;
        std::exception_ptr error;
    };

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Pending>> pending_;
    bool woken_ = false;
    bool closed_ = false;
    std::function<void()> posted_;
};

}  // namespace vexa

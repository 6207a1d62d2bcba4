#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vexa {

// The run time's thread class on std::thread. A thread object is always created
// suspended; Start (or Resume) runs Execute on a new thread once.
//
// Lifetime: a thread object held by a std::shared_ptr (std::make_shared) keeps itself
// alive while it runs, so its owners may let go of it at any time (the platform's
// free-on-terminate); the last reference frees it, also on its own thread. An object
// owned otherwise must not be destroyed while it runs: its owner calls Terminate and
// WaitFor first (the destructor does that too, but a derived part is gone by then).
//
// An exception that leaves Execute never ends the process: it is kept as
// FatalException and handed to HandleException.
class TThread : public std::enable_shared_from_this<TThread> {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs the thread; a second call does nothing.
    void Start();
    void Resume() { Start(); }

    // Marks the thread terminated (Execute should end soon) and calls TerminatedSet.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    bool Started() const { return started_.load(); }
    // Execute has returned (and DoTerminate has run).
    bool Finished() const { return finished_.load(); }

    // Waits until the thread has finished; returns ReturnValue. Returns at once for a
    // thread that never started. Must not be called from the thread itself.
    int WaitFor();
    // Bounded wait: true when the thread has finished (or never started).
    bool WaitFor(std::chrono::milliseconds limit);

    std::exception_ptr FatalException() const;
    std::thread::id ThreadID() const;
    int ReturnValue() const { return returnValue_.load(); }

    // Called on the thread after Execute has returned.
    std::function<void(TThread&)> OnTerminate;

protected:
    virtual void Execute() = 0;
    // Runs OnTerminate; called on the thread after Execute.
    virtual void DoTerminate();
    // Called by Terminate after the flag is set.
    virtual void TerminatedSet() {}
    // Called on the thread with an exception that left Execute (never with an empty one).
    virtual void HandleException(std::exception_ptr /*e*/) {}
    void SetReturnValue(int value) { returnValue_.store(value); }

private:
    void threadProc(std::shared_ptr<TThread> self);

    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> returnValue_{0};
    mutable std::mutex mutex_;
    std::condition_variable finishedCv_;
    std::exception_ptr fatal_;
};

}  // namespace vexa

#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vexa::platform {
class Service;
}

namespace vexa {

// One of the service's three long-lived threads (command server, send main thread,
// receive main thread) as the service module starts and stops it.
class IMailServiceThread {
public:
    virtual ~IMailServiceThread() = default;

    // The name a stop that overruns its bound logs.
    virtual std::string Name() const = 0;
    virtual void Start() = 0;
    // Asks the thread (and, for a main thread, its workers) to end; returns at once.
    virtual void Terminate() = 0;
    // Terminate was called or the thread has ended.
    virtual bool TerminatedOrFinished() const = 0;
    // Waits until the thread and everything it started have ended, at most until
    // aDeadline; true when they have.
    virtual bool WaitEnded(std::chrono::steady_clock::time_point aDeadline) = 0;
};

using IMailServiceThreadPtr = std::unique_ptr<IMailServiceThread>;

// How the service makes its threads; each maker gets the owning service. An empty maker
// (or one that returns null) leaves that thread out.
struct TMailServiceThreadMakers {
    std::function<IMailServiceThreadPtr(platform::Service&)> CommandServer;
    std::function<IMailServiceThreadPtr(platform::Service&)> SendMainThread;
    std::function<IMailServiceThreadPtr(platform::Service&)> ReceiveMainThread;
};

// The mail service's own threads.
TMailServiceThreadMakers DefaultMailServiceThreadMakers();

}  // namespace vexa

#pragma once
#include <atomic>
#include <chrono>
#include <functional>

#include "mailservice/service/MailServiceThread.h"
#include "platform/service/Service.h"

namespace vexa {

// The Windows service "VEXA_MailService", run in the foreground by the service
// application: at start it enters itself with the guardian, writes its version,
// description and event source, clears the running bits a crashed run left, and starts
// the command server, the send main thread and the receive main thread, in this order.
// A stop asks the three to end in the same order and waits for them with a bound
// (StopBound), reporting stop pending meanwhile; a thread still running at the bound is
// logged by name, and the stop entry is written all the same.
class TVEXA_MailService : public platform::Service {
public:
    explicit TVEXA_MailService(TMailServiceThreadMakers aMakers = DefaultMailServiceThreadMakers());
    ~TVEXA_MailService() override;

    // True when a thread was still running when the last stop gave up waiting; the
    // process must then end without running destructors under that thread's feet.
    bool ThreadsLeftRunning() const { return FThreadsLeftRunning.load(); }
    // For the program's end, after Run: stops the threads when Run came back without a
    // complete stop (its loop failed), then tells whether every thread has ended, so that
    // the process may run its exit handlers (the client library's among them).
    bool ThreadsEnded();

    // The longest a stop waits for the threads to end.
    std::chrono::milliseconds StopBound{std::chrono::seconds(20)};
    // Tells whether a stop request comes from a shutdown of the system.
    std::function<bool()> IsSystemShutdown;

protected:
    bool OnStart() override;
    void OnExecute() override;
    bool OnStop() override;
    void OnAfterInstall() override;
    void OnBeforeUninstall() override;

private:
    void ServiceShutdown();
    void StartThreads();
    void StopThreads();
    void InstallDescriptionAndEventSource();

    TMailServiceThreadMakers FMakers;
    IMailServiceThreadPtr FTCPServer;
    IMailServiceThreadPtr FSendThread;
    IMailServiceThreadPtr FReceiveThread;
    std::atomic<bool> FThreadsLeftRunning{false};
    // A stop has waited for every thread (ended or named).
    bool FStopDone = false;
};

}  // namespace vexa

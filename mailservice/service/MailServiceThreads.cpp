#include "mailservice/service/MailServiceThread.h"

#include <algorithm>
#include <optional>

#include "mailservice/command/MailServiceTCPServerThread.h"
#include "mailservice/workers/MailServiceMainThreads.h"
#include "platform/base/WaitTime.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds leftUntil(Clock::time_point aDeadline) {
    return platform::CeilWait(aDeadline - Clock::now());
}

// A thread with a Stop(limit) that terminates it (and what it started) and waits. That
// wait is made once: its result stands for later questions.
template <class TThreadClass>
class TStoppableThread : public IMailServiceThread {
public:
    TStoppableThread(std::string aName, std::shared_ptr<TThreadClass> aThread)
        : FName(std::move(aName)), FThread(std::move(aThread)) {}

    std::string Name() const override { return FName; }
    void Start() override { FThread->Start(); }
    void Terminate() override { FThread->Terminate(); }
    bool TerminatedOrFinished() const override { return FThread->Terminated() || FThread->Finished(); }
    bool WaitEnded(Clock::time_point aDeadline) override {
        if (!FEnded) FEnded = FThread->Stop(leftUntil(aDeadline));
        return *FEnded;
    }

private:
    std::string FName;
    // Kept to the end of the process: a thread object is never freed under its thread.
    std::shared_ptr<TThreadClass> FThread;
    std::optional<bool> FEnded;
};

using TMainThread = TVEXA_MailService_SendAndReceive_MainThread;

}  // namespace

TMailServiceThreadMakers DefaultMailServiceThreadMakers() {
    TMailServiceThreadMakers makers;
    makers.CommandServer = [](platform::Service& aService) -> IMailServiceThreadPtr {
        auto thread = std::make_shared<TVEXA_MailService_TCPServerThread>(&aService);
        return std::make_unique<TStoppableThread<TVEXA_MailService_TCPServerThread>>("command server", thread);
    };
    makers.SendMainThread = [](platform::Service& aService) -> IMailServiceThreadPtr {
        return std::make_unique<TStoppableThread<TMainThread>>("send main thread", NewSendMainThread(&aService));
    };
    makers.ReceiveMainThread = [](platform::Service& aService) -> IMailServiceThreadPtr {
        return std::make_unique<TStoppableThread<TMainThread>>("receive main thread",
                                                               NewReceiveMainThread(&aService));
    };
    return makers;
}

}  // namespace vexa

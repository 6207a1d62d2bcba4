#include "mailservice/service/MailService.h"

#include <string>

#include "framework/servicehelper/ServiceHelper.h"
#include "mailservice/service/MailServiceIdentity.h"
#include "mailservice/service/MailServiceRegistration.h"
#include "mailservice/service/SystemShutdown.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;

void startOnce(IMailServiceThreadPtr& aField,
               const std::function<IMailServiceThreadPtr(platform::Service&)>& aMaker, platform::Service& aService) {
    if (aField || !aMaker) return;
    aField = aMaker(aService);
    if (aField) aField->Start();
}

}  // namespace

TVEXA_MailService::TVEXA_MailService(TMailServiceThreadMakers aMakers)
    : platform::Service(kMailServiceName), IsSystemShutdown(SystemIsShuttingDown), FMakers(std::move(aMakers)) {
    SetDisplayName(kMailServiceName);
    SetStartType(platform::ServiceStartType::Demand);
}

// The thread objects are freed only when every thread has ended; otherwise the process
// ends without destructors (see ThreadsLeftRunning).
TVEXA_MailService::~TVEXA_MailService() = default;

void TVEXA_MailService::InstallDescriptionAndEventSource() {
    TVEXA_Services_ServiceHelper::SetDescription(*this, kMailServiceDescription);
    TVEXA_Services_ServiceHelper::SetEventSource(Name(), "", 0, kMailServiceEventTypes);
}

bool TVEXA_MailService::OnStart() {
    try {
        StartThreads();
    } catch (...) {
        // A thread that did start is not left behind by a start that failed.
        if (FTCPServer || FSendThread || FReceiveThread) StopThreads();
        throw;
    }
    return true;
}

void TVEXA_MailService::StartThreads() {
    // Everything that can fail for want of rights comes before any thread.
    TVEXA_MailServiceRegistration::RegisterService();
    TVEXA_MailServiceRegistration::UpdateVersionInfo();
    InstallDescriptionAndEventSource();
    // The service host has made sure no other process runs this service, so running
    // bits still set were left by a run that did not stop.
    ClearLeftoverRunningBits();

    startOnce(FTCPServer, FMakers.CommandServer, *this);
    startOnce(FSendThread, FMakers.SendMainThread, *this);
    startOnce(FReceiveThread, FMakers.ReceiveMainThread, *this);
    LogMessage("VEXA_MailService start", platform::EventType::Information);
}

void TVEXA_MailService::OnExecute() {
    // Control requests are answered within a second, and at once when one arrives.
    while (!Terminated()) ProcessRequests(true, std::chrono::milliseconds(1000));
}

bool TVEXA_MailService::OnStop() {
    if (IsSystemShutdown && IsSystemShutdown()) ServiceShutdown();
    else StopThreads();
    return true;
}

void TVEXA_MailService::ServiceShutdown() {
    LogMessage("VEXA_MailService shutdown", platform::EventType::Information);
    StopThreads();
}

void TVEXA_MailService::StopThreads() {
    IMailServiceThread* threads[] = {FTCPServer.get(), FSendThread.get(), FReceiveThread.get()};
    for (IMailServiceThread* thread : threads) {
        if (thread != nullptr && !thread->TerminatedOrFinished()) thread->Terminate();
        ReportStatus();
    }
    // Each thread records its current item and ends; wait for that, in the same order,
    // with one bound for all (the status stays stop pending meanwhile).
    const auto deadline = Clock::now() + StopBound;
    bool ended[3] = {true, true, true};
    for (int i = 0; i < 3; ++i)
        if (threads[i] != nullptr) ended[i] = threads[i]->WaitEnded(deadline);
    for (int i = 0; i < 3; ++i) {
        if (ended[i]) continue;
        FThreadsLeftRunning.store(true);
        LogMessage("Thread " + threads[i]->Name() + " did not end within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(StopBound).count()) +
                       " seconds",
                   platform::EventType::Warning);
    }
    LogMessage("VEXA_MailService stop", platform::EventType::Information);
    FStopDone = true;
}

bool TVEXA_MailService::ThreadsEnded() {
    if (!FStopDone && (FTCPServer || FSendThread || FReceiveThread)) StopThreads();
    return !FThreadsLeftRunning.load();
}

void TVEXA_MailService::OnAfterInstall() {
    InstallDescriptionAndEventSource();
    LogMessage(DisplayName() + " installed", platform::EventType::Information);
    TVEXA_MailServiceRegistration::RegisterService();
}

void TVEXA_MailService::OnBeforeUninstall() {
    TVEXA_MailServiceRegistration::UnRegisterService();
    LogMessage("Uninstall " + DisplayName(), platform::EventType::Warning);
    TVEXA_Services_ServiceHelper::DeleteEventSource(*this);
}

}  // namespace vexa

#include "guardian/threads/GuardianWorkerThread.h"

#include <thread>

#include "framework/registration/CommonSettingsFactory.h"
#include "guardian/threads/GuardianServiceEnd.h"
#include "platform/service/ProcessInfo.h"
#include "platform/service/ServiceManager.h"
#include "platform/service/ServiceStatusFile.h"

namespace vexa {

namespace {

constexpr std::chrono::milliseconds kCheckInterval{1000};
constexpr std::chrono::milliseconds kSelfStopExitWait{1000};
const char* const kServiceExceptionClass = "EVEXAServiceException";

}  // namespace

TVEXA_Services_Guardian_WorkerThread::TVEXA_Services_Guardian_WorkerThread(platform::Service* aService,
                                                                           const TGUID& aGUID,
                                                                           const TGuardianStopBounds& aBounds,
                                                                           std::shared_ptr<platform::ChildExits> aChildExits)
    : TVEXA_VezerudeVuzazuvo_CustomThread(aService), FGUID(aGUID), FBounds(aBounds),
      FChildExits(std::move(aChildExits)) {
    auto settings = GuardianServices_Common_Settings(true, false);
    auto items = settings->GetServiceItems();
    const int index = items->IndexOfGUID(FGUID);
    if (index >= 0) {
        auto item = items->GetItem(index);
        FServiceName = item->GetServiceName();
        FServiceProperties = item->GetProperties();
    }
}

void TVEXA_Services_Guardian_WorkerThread::logDirect(platform::EventType aType, const std::string& aText) {
    if (auto* service = Service()) service->LogMessage(aText, aType);
}

// Log watchers match these texts as they stand, "with and" included.
void TVEXA_Services_Guardian_WorkerThread::logFailure(const char* aWhat, const std::string& aClassName,
                                                      const std::string& aMessage) {
    logDirect(platform::EventType::Error,
              FServiceName + " " + aWhat + " failed with and Exception\r\n" + aClassName + "\r\n" + aMessage);
}

bool TVEXA_Services_Guardian_WorkerThread::runningOrStarting() const {
    auto manager = platform::OpenServiceManager();
    if (!manager) return false;
    auto status = manager->QueryStatus(FServiceName);
    return status && (status->state == platform::ServiceState::Running ||
                      status->state == platform::ServiceState::StartPending);
}

bool TVEXA_Services_Guardian_WorkerThread::reportedStopped() const {
    auto manager = platform::OpenServiceManager();
    if (!manager) return false;
    auto status = manager->QueryStatus(FServiceName);
    return status && status->state == platform::ServiceState::Stopped;
}

void TVEXA_Services_Guardian_WorkerThread::InternalExecute() {
    while (!Terminated() && !Terminating()) {
        {
            std::lock_guard cycle(FCycleLock);
            if (Terminating()) break;
            reportEndsAfterReportedStop();
            startService();
        }
        Pause(kCheckInterval);
    }
}

platform::ProcessIdentity TVEXA_Services_Guardian_WorkerThread::recordedProcess() const {
    const auto recorded = platform::ServiceStatusFile::ReadRaw(FServiceName);
    return recorded ? recorded->process : platform::ProcessIdentity{};
}

// Runs only once the service reads as stopped, before its next start: the program
// has ended (a process that has ended but is not yet reaped reads as ended, and
// Collect reaps it now), and its stderr file still holds what it wrote.
void TVEXA_Services_Guardian_WorkerThread::reportEndOfLastRun() {
    if (!FChildExits) return;
    const auto recorded = platform::ServiceStatusFile::ReadRaw(FServiceName);
    if (recorded && recorded->process.pid == 0 && recorded->state == platform::ServiceState::Stopped &&
        FStarted.pid != 0) {
        // The program wrote its stop itself, which leaves no process in the file: how it
        // then ended is known only by the identity its start recorded. It may still be on
        // its way out; a short wait lets its entry come before the next start, while its
        // stderr file still holds what it wrote.
        const auto until = std::chrono::steady_clock::now() + kSelfStopExitWait;
        while (platform::ProcessMatches(FStarted) && !Terminating() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        FSelfStopped.push_back(FStarted);
        FStarted = {};
        reportEndsAfterReportedStop();
        return;
    }
    FStarted = {};
    if (!recorded || recorded->process.pid == 0 || FChildExits->Handled(recorded->process)) return;
    FChildExits->Collect();
    const auto exit = FChildExits->Take(recorded->process);
    // Without a collected exit, a program that reported its stop was stopped on request;
    // one that did not has ended on its own, out of this guardian's sight.
    if (!exit && recorded->state == platform::ServiceState::Stopped) return;
    const auto entry = TGuardianServiceEnd::Of(FServiceName, exit);
    logDirect(entry.Type, entry.Text);
    // Reported once, also when its end is unknown (Take marked a collected one already).
    if (!exit) FChildExits->Dismiss(recorded->process);
}

// A program that has reported its stop may still be on its way out when the next start
// comes: its end is looked for again in each cycle until it is collected or gone.
void TVEXA_Services_Guardian_WorkerThread::reportEndsAfterReportedStop() {
    if (!FChildExits || FSelfStopped.empty()) return;
    std::vector<platform::ProcessIdentity> pending;
    for (const auto& process : FSelfStopped) {
        if (FChildExits->Handled(process)) continue;  // stopped by this worker
        // Alive before the reaping below: one found gone afterwards without an end was
        // not this guardian's to collect.
        const bool alive = platform::ProcessMatches(process);
        FChildExits->Collect();
        const auto exit = FChildExits->Take(process);
        if (!exit) {
            if (alive) pending.push_back(process);
            continue;
        }
        if (!exit->signaled && exit->code == 0) continue;  // the clean end of its own stop
        const auto entry = TGuardianServiceEnd::Of(FServiceName, exit);
        logDirect(entry.Type, entry.Text);
    }
    FSelfStopped = std::move(pending);
}

void TVEXA_Services_Guardian_WorkerThread::startService() {
    bool requested = false;
    try {
        std::string refusal;
        const bool accepted = TVEXA_Services_Tools::ServiceStart(
            FServiceName, std::string(),
            [this, &requested] {
                reportEndOfLastRun();
                TVEXA_Services_Tools::CheckServiceUpdate(FServiceName);
                requested = true;
            },
            // Read at once, before the new program can report its stop and clear it.
            [this] { FStarted = recordedProcess(); }, &refusal);
        if (!requested) return;  // running or starting already
        if (accepted)
            logDirect(platform::EventType::Information, FServiceName + " started");
        else if (!runningOrStarting())  // not another starter that came first
            logFailure("starting", kServiceExceptionClass,
                       FServiceName + " could not be started" + (refusal.empty() ? "" : ": " + refusal));
    } catch (const std::exception& e) {
        logFailure("starting", ExceptionClassName(e), e.what());
    }
}

void TVEXA_Services_Guardian_WorkerThread::waitWhileStarting() {
    auto manager = platform::OpenServiceManager();
    if (!manager) return;  // the stop below reports it
    for (int i = 0; i < FBounds.StartPendingChecks; ++i) {
        auto status = manager->QueryStatus(FServiceName);
        if (!status || status->state != platform::ServiceState::StartPending) return;
        std::this_thread::sleep_for(FBounds.StartPendingInterval);
    }
}

void TVEXA_Services_Guardian_WorkerThread::stopService() {
    // The end of a program the guardian stops is no news.
    struct Dismiss {
        platform::ChildExits* exits;
        platform::ProcessIdentity process;
        ~Dismiss() {
            if (exits && process.pid != 0) exits->Dismiss(process);
        }
    } dismiss{FChildExits.get(), recordedProcess()};
    try {
        waitWhileStarting();
        const bool kill = (FServiceProperties & PropertyKillIfNecessary) != 0;
        // A service that has reported stopped counts as stopped while its process is
        // still on its way out.
        if (TVEXA_Services_Tools::ServiceStop(FServiceName, std::string(), kill, {}, {}, FBounds.Stop) ||
            reportedStopped())
            logDirect(platform::EventType::Information, FServiceName + " stopped");
        else
            logFailure("stopping", kServiceExceptionClass, FServiceName + " stop failed");
    } catch (const std::exception& e) {
        logFailure("stopping", ExceptionClassName(e), e.what());
    }
}

void TVEXA_Services_Guardian_WorkerThread::BeforeTerminate() {
    {
        std::lock_guard cycle(FCycleLock);  // a start under way ends first
        stopService();
    }
    TVEXA_VezerudeVuzazuvo_CustomThread::BeforeTerminate();
}

}  // namespace vexa

#include "guardian/threads/GuardianWorkerThread.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "framework/registration/CommonSettingsFactory.h"
#include "guardian/threads/GuardianServiceEnd.h"
#include "platform/base/WaitTime.h"
#include "platform/service/ProcessInfo.h"
#include "platform/service/ServiceManager.h"
#include "platform/service/ServiceStatusFile.h"

namespace vexa {

namespace {

constexpr std::chrono::milliseconds kCheckInterval{1000};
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
        std::optional<platform::ProcessIdentity> lingeringProcess;
        {
            std::lock_guard cycle(FCycleLock);
            if (Terminating()) break;
            lingeringProcess = this->cycle();
        }
        // The wait for a program that lives on runs without the lock, which the
        // guardian's stop takes: the stop is never held up by it.
        if (lingeringProcess)
            waitWhileAlive(*lingeringProcess, lingerBound());
        else
            Pause(kCheckInterval);
    }
}

std::optional<platform::ProcessIdentity> TVEXA_Services_Guardian_WorkerThread::cycle() {
    noteStatusProcess();
    if (const auto process = lingeringProcess()) {
        handleLingering(*process);
        return process;
    }
    FLingering = {};
    // While the program this worker started lives, no second copy is started, whatever
    // the status says: the look above and the start's own look at the status could fall
    // on either side of the program's report of its stop (running, then stopped).
    if (FStarted.pid != 0 && platform::ProcessMatches(FStarted)) return std::nullopt;
    if (keptOutByHolder()) return std::nullopt;
    startService();
    return std::nullopt;
}

void TVEXA_Services_Guardian_WorkerThread::noteStatusProcess() {
    const auto raw = platform::ServiceStatusFile::ReadRaw(FServiceName);
    if (raw && raw->state != platform::ServiceState::Stopped && raw->process.pid != 0 &&
        platform::ProcessMatches(raw->process))
        FStatusProcess = raw->process;
}

bool TVEXA_Services_Guardian_WorkerThread::keptOutByHolder() {
    const auto held = platform::ServiceStatusFile::LifetimeHeld(FServiceName);
    if (!held.held) {
        FHeldTold.clear();
        return false;
    }
    // The service itself, as its status says.
    const auto raw = platform::ServiceStatusFile::ReadRaw(FServiceName);
    if (held.pid != 0 && raw && raw->state != platform::ServiceState::Stopped && raw->process.pid == held.pid)
        return true;
    // Whoever it is (a copy run by hand, a process this user may not look at): checked
    // every second as ever, told once while the same holder keeps it.
    const std::string text = FServiceName + " is not started for now: " + held.HolderText();
    if (FHeldTold != text) {
        FHeldTold = text;
        logDirect(platform::EventType::Warning, text);
    }
    return true;
}

bool TVEXA_Services_Guardian_WorkerThread::mayKill(const platform::ProcessIdentity& aProcess) const {
    if (aProcess.pid == 0) return false;
    if (aProcess == FStarted) return true;
    if (!(aProcess == FStatusProcess)) return false;
    const auto held = platform::ServiceStatusFile::LifetimeHeld(FServiceName);
    return held.hasOpen && held.process == aProcess;
}

std::optional<platform::ProcessIdentity> TVEXA_Services_Guardian_WorkerThread::lingeringProcess() const {
    // The status file alone (no registry look-up): this runs every second.
    const auto state = platform::ServiceStatusFile::Read(FServiceName).state;
    if (state == platform::ServiceState::Running || state == platform::ServiceState::StartPending) return std::nullopt;
    if (FStarted.pid != 0 && platform::ProcessMatches(FStarted)) return FStarted;
    // Started before this worker (an earlier guardian run, a disabled and enabled
    // entry): its lifetime lock names it.
    return platform::ServiceStatusFile::LifetimeHolder(FServiceName);
}

std::chrono::milliseconds TVEXA_Services_Guardian_WorkerThread::lingerBound() const {
    // As long as a stop waits for a service that reports stop pending.
    return FBounds.Stop.StopPendingInterval * std::max(1, FBounds.Stop.StopPendingChecks);
}

void TVEXA_Services_Guardian_WorkerThread::handleLingering(const platform::ProcessIdentity& aProcess) {
    const auto now = std::chrono::steady_clock::now();
    if (!(FLingering == aProcess)) {
        FLingering = aProcess;
        FLingeringSince = now;
        FLingeringTold = false;
        return;
    }
    if (now - FLingeringSince < lingerBound()) return;
    const std::string process = std::to_string(aProcess.pid);
    if (killIfNecessary() && mayKill(aProcess) &&
        platform::TerminateVerified(aProcess) == platform::TerminateResult::Terminated) {
        logDirect(platform::EventType::Warning, FServiceName + " reported its stop, but its process " + process +
                                                    " still ran; it was killed");
        return;
    }
    if (FLingeringTold) return;
    FLingeringTold = true;
    logDirect(platform::EventType::Warning, FServiceName + " reported its stop, but its process " + process +
                                                " still runs; it is not started again before that process has ended");
}

void TVEXA_Services_Guardian_WorkerThread::waitWhileAlive(const platform::ProcessIdentity& aProcess,
                                                          std::chrono::milliseconds aLimit) {
    const auto until = std::chrono::steady_clock::now() + aLimit;
    // A process that has ended reads as ended before it is reaped, so its end is seen
    // at once; the short steps let the next start follow closely.
    while (!Terminating() && !Terminated() && platform::ProcessMatches(aProcess)) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        Pause(std::min(platform::CeilWait(left), std::chrono::milliseconds(50)));
    }
}

platform::ProcessIdentity TVEXA_Services_Guardian_WorkerThread::recordedProcess() const {
    const auto recorded = platform::ServiceStatusFile::ReadRaw(FServiceName);
    return recorded ? recorded->process : platform::ProcessIdentity{};
}

// Runs only once the service reads as stopped and the program this worker started has
// ended, before the next start: its stderr file still holds what it wrote (the next
// start makes it anew), and Collect reaps an end not yet reaped.
void TVEXA_Services_Guardian_WorkerThread::reportEndOfLastRun() {
    if (!FChildExits) return;
    const auto recorded = platform::ServiceStatusFile::ReadRaw(FServiceName);
    // The program this worker started, or else the one the status file names (started
    // before this worker, perhaps by an earlier guardian run).
    const platform::ProcessIdentity started = std::exchange(FStarted, {});
    const platform::ProcessIdentity process = started.pid != 0 ? started
                                              : recorded ? recorded->process
                                                         : platform::ProcessIdentity{};
    if (process.pid == 0 || FChildExits->Handled(process)) return;
    // A program that reported its stop itself leaves no process in the file: only its
    // failing end is news.
    const bool reportedItsStop = !(recorded && recorded->process == process);
    FChildExits->Collect();
    const auto exit = FChildExits->Take(process);
    if (reportedItsStop && (!exit || (!exit->signaled && exit->code == 0))) return;
    // Without a collected exit, a program that is recorded as stopped was stopped on
    // request; one that was not has ended on its own, out of this guardian's sight.
    if (!exit && recorded->state == platform::ServiceState::Stopped) return;
    const auto entry = TGuardianServiceEnd::Of(FServiceName, exit);
    logDirect(entry.Type, entry.Text);
    // Reported once, also when its end is unknown (Take marked a collected one already).
    if (!exit) FChildExits->Dismiss(process);
}

void TVEXA_Services_Guardian_WorkerThread::startService() {
    bool requested = false;
    try {
        platform::StartResult result;
        const bool accepted = TVEXA_Services_Tools::ServiceStart(
            FServiceName, std::string(),
            [this, &requested] {
                reportEndOfLastRun();
                TVEXA_Services_Tools::CheckServiceUpdate(FServiceName, StopToken());
                requested = true;
            },
            {}, &result, StopToken());
        if (!requested) return;  // running or starting already
        if (result.kind != platform::StartResult::LockBusy) FLockBusyTold = false;
        if (accepted) {
            // Named by the start itself: the program may have reported its stop already.
            FStarted = result.process;
            logDirect(platform::EventType::Information, FServiceName + " started");
        } else if (result.kind == platform::StartResult::LockBusy) {
            // Held by some other process: this check is skipped, told once while it lasts.
            if (!std::exchange(FLockBusyTold, true))
                logDirect(platform::EventType::Warning, FServiceName + " is not started for now: " + result.refusal);
        } else if (result.kind == platform::StartResult::Stopping || result.kind == platform::StartResult::StillRuns) {
            // The guardian stops; or a program that reported its stop still runs, which
            // the next cycle waits for.
        } else if (!runningOrStarting()) {  // not another starter that came first
            logFailure("starting", kServiceExceptionClass,
                       FServiceName + " could not be started" + (result.refusal.empty() ? "" : ": " + result.refusal));
        }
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
    } dismiss{FChildExits.get(), recordedProcess()}, dismissStarted{FChildExits.get(), FStarted};
    try {
        waitWhileStarting();
        const bool kill = killIfNecessary();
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
    // A program that reported its stop but lives on is not in the status file, so the
    // stop above does not reach it; with the kill bit it does not outlive the
    // guardian's stop.
    if (!killIfNecessary()) return;
    const auto lingering = lingeringProcess();
    if (lingering && mayKill(*lingering) &&
        platform::TerminateVerified(*lingering) == platform::TerminateResult::Terminated) {
        logDirect(platform::EventType::Warning, FServiceName + " reported its stop, but its process " +
                                                    std::to_string(lingering->pid) + " still ran; it was killed");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (platform::ProcessMatches(*lingering) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

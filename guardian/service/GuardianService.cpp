/*
 * Runs the guardian as a service whose own thread handles control requests while a separate main
 * thread does the monitoring. Starting the service prepares the process and then starts that
 * thread; stopping it ends the thread, which stops the monitored services on the way. ThreadsEnded
 * comes after the run and tells whether the process may still have that thread in it.
 * FMonitoringThread links these steps and stays empty until the first start.
 */
#include "guardian/service/GuardianService.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/servicehelper/ServiceHelper.h"

namespace vexa {

namespace {

// A main thread ends right after its Terminate has dropped the workers.
constexpr std::chrono::milliseconds kJoinLimit{10000};

}  // namespace

TVEXA_Services_Guardian::TVEXA_Services_Guardian(const TGuardianStopBounds& aBounds)
    : platform::Service(ServiceName), FBounds(aBounds) {
    SetDisplayName(ServiceName);
    SetStartType(platform::ServiceStartType::Auto);
}

TVEXA_Services_Guardian::~TVEXA_Services_Guardian() {
    // The thread holds a pointer to this service and calls back into it, so it is told to end here
    // and given up to 10 seconds before the members go.
    if (FMonitoringThread && FMonitoringThread->Started() && !FMonitoringThread->Finished()) {
        FMonitoringThread->Terminate();
        FMonitoringThread->WaitFor(kJoinLimit);
    }
}

bool TVEXA_Services_Guardian::OnStart() {
    StartMonitoring();
    return true;
}

void TVEXA_Services_Guardian::OnExecute() {
    // Control requests are taken up as they come, at the latest after a second.
    while (!Terminated()) ProcessRequests(true, std::chrono::milliseconds(1000));
}

bool TVEXA_Services_Guardian::OnStop() {
    StopMonitoring();
    return true;
}

void TVEXA_Services_Guardian::StartMonitoring() {
    TVEXA_Services_ServiceHelper::SetDescription(*this, Description);
    try {
        TVEXA_Services_ServiceHelper::SetEventSource(Name(), std::string(), 1, 7);
    } catch (const std::exception&) {
        // without the right to write the key the source stays as it is
    }
    LogMessage(Name() + " start", platform::EventType::Success);
    // Comes before the main thread starts, so that the first service it starts is covered too. A
    // refusal is only logged; monitoring goes on.
    if (!platform::ChildExits::BecomeSubreaper())
        LogMessage(Name() + ": the ends of the services it starts cannot be reported (" + std::strerror(errno) + ")",
                   platform::EventType::Warning);
    if (!FMonitoringThread) {
        FMonitoringThread = std::make_shared<TVEXA_Services_Guardian_MainThread>(this, FBounds, FChildExits);
        // Each stopped service keeps the stop pending reported while the others follow.
        FMonitoringThread->OnWorkerDropped = [this] { ReportStatus(); };
    }
    FMonitoringThread->Start();
}

void TVEXA_Services_Guardian::StopMonitoring() {
    if (FMonitoringThread) {
        // Terminate stops the services in this thread and sets Terminated last, so one round is
        // normally enough and the wait below covers just the thread's own return.
        while (!FMonitoringThread->Terminated() && !FMonitoringThread->Finished()) {
            FMonitoringThread->Terminate();
            ReportStatus();
        }
        FMonitoringThread->WaitFor(kJoinLimit);
    }
    LogMessage(Name() + " stop", platform::EventType::Success);
}

bool TVEXA_Services_Guardian::ThreadsEnded() {
    if (!FMonitoringThread || !FMonitoringThread->Started()) return true;
    if (!FMonitoringThread->Finished()) {
        FMonitoringThread->Terminate();
        FMonitoringThread->WaitFor(kJoinLimit);
    }
    // Asked again because the wait above can run out.
    if (FMonitoringThread->Finished()) return true;
    LogMessage(Name() + ": the monitoring thread did not end within " + std::to_string(kJoinLimit.count() / 1000) +
                   " seconds; the program ends without it",
               platform::EventType::Warning);
    return false;
}

}  // namespace vexa

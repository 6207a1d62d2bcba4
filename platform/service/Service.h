#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/eventlog/EventLog.h"
#include "platform/service/ServiceStatusFile.h"
#include "platform/service/ServiceTypes.h"

namespace vexa::platform {

// A service as the program implements it (the stand-in for the platform's service
// class), run in the foreground by Run(): SIGTERM, SIGINT and SIGHUP (unless the run
// was started with hang-ups ignored) are the stop request; the states start pending,
// running, stop pending and stopped go to the service's status file
// (ServiceStatusFile), where the control layer reads them.
//
// Run() calls, on the calling thread: OnStart (false or an exception: the service
// stops), then OnExecute until it returns, then reports stopped. A stop request is
// handled inside ProcessRequests, which OnExecute calls: stop pending, then OnStop; when
// OnStop reports stopped the service is marked terminated, else it is running again.
class Service {
public:
    explicit Service(std::string name);
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& DisplayName() const { return displayName_; }
    void SetDisplayName(std::string_view displayName) { displayName_ = displayName; }
    ServiceStartType StartType() const { return startType_; }
    void SetStartType(ServiceStartType startType) { startType_ = startType; }

    // Runs the service in the foreground until it has stopped; returns the process's
    // exit code (0 after a regular stop, 1 when the start failed or another process
    // runs the service already). One service per process runs at a time.
    int Run();

    // For OnExecute: handles the pending control requests; with waitForRequest it
    // first waits up to `wait` for one (waits forever when wait is negative).
    void ProcessRequests(bool waitForRequest,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(-1));
    bool Terminated() const { return terminated_.load(); }
    ServiceState Status() const { return state_.load(); }
    // Writes the current state into the status file again (not once another process
    // holds the service).
    void ReportStatus();
    // The stop request that SIGTERM gives, from inside the process.
    static void RequestStop();

    // The framework's log call: one entry under the service's name.
    void LogMessage(std::string_view message, EventType type = EventType::Error,
                    std::uint16_t category = 0, std::uint32_t eventId = 0) const;

protected:
    // The service's events. OnExecute's default processes requests until terminated.
    virtual bool OnStart() { return true; }
    virtual void OnExecute();
    virtual bool OnStop() { return true; }
    // Called by the service application after installing / before uninstalling.
    virtual void OnAfterInstall() {}
    virtual void OnBeforeUninstall() {}

private:
    friend class ServiceApplication;
    void setState(ServiceState state);

    std::string name_;
    std::string displayName_;
    ServiceStartType startType_ = ServiceStartType::Demand;
    std::atomic<ServiceState> state_{ServiceState::Stopped};
    std::atomic<bool> terminated_{false};
    ProcessIdentity self_;
    // The service's lifetime lock, taken by Run and held until this object goes (the
    // kernel drops it should the process die first).
    std::optional<ServiceStatusFile::LifetimeLock> lifetime_;
    // The status lock was held by another process at the last report: the next one
    // does not wait for it again.
    std::atomic<bool> statusLockBusy_{false};
};

}  // namespace vexa::platform

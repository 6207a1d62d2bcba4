#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/service/ServiceTypes.h"

namespace vexa::platform {

// A failure of the service control layer that the caller should see (install of a
// service that exists, uninstall of one that does not, a record that cannot be
// written). Carries the platform's error number where one applies.
class ServiceManagerError : public std::runtime_error {
public:
    ServiceManagerError(const std::string& message, std::uint32_t code = 0)
        : std::runtime_error(message), code_(code) {}
    std::uint32_t code() const { return code_; }

    static constexpr std::uint32_t ServiceDoesNotExist = 1060;
    static constexpr std::uint32_t ServiceExists = 1073;
    static constexpr std::uint32_t ServiceAlreadyRunning = 1056;
    static constexpr std::uint32_t ServiceNotActive = 1062;

private:
    std::uint32_t code_;
};

// The answer to a start request: accepted, or refused with the reason in words
// ("No such file or directory: /opt/vexa/bin/prog", "the service is disabled", ...).
// An accepted start names the process it started: the program may report its own
// stop (which leaves no process in its status) before the caller gets to look.
struct StartResult {
    // Why a start was refused, where the caller acts on it.
    enum Refusal { Other, LockBusy, Stopping, StillRuns };

    bool accepted = false;
    std::string refusal;
    ProcessIdentity process;
    // LockBusy: another process kept the status lock for its whole bound; Stopping: the
    // stop passed to Start was requested; StillRuns: the service reported its stop but
    // its process lives on.
    Refusal kind = Other;
    explicit operator bool() const { return accepted; }
};

// The service control manager of one machine. This backend interface is what the
// tool classes talk to; the local backend keeps service records in the registry layer
// and tracks processes by status files, and a systemd backend can sit beside it.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // True when a service of that name is installed.
    virtual bool Exists(std::string_view name) = 0;
    // Creates the record; ServiceManagerError when it exists or cannot be written.
    virtual void Install(std::string_view name, const ServiceConfig& config) = 0;
    // Removes the record; ServiceManagerError when there is none.
    virtual void Uninstall(std::string_view name) = 0;
    // The record; nullopt when the service does not exist or its record is unreadable.
    virtual std::optional<ServiceConfig> QueryConfig(std::string_view name) = 0;
    // False when the service does not exist or the record cannot be written.
    virtual bool SetDescription(std::string_view name, std::string_view description) = 0;
    // Current status with the process; nullopt when the service does not exist.
    virtual std::optional<ServiceStatus> QueryStatus(std::string_view name) = 0;
    // Starts the service's program; refused (with the reason) when there is no such
    // service, it runs already, it is disabled or its program cannot be run. Does not
    // wait for the service to report running. Every wait inside is bounded and ends
    // at once when `stop` is requested; nothing is started then.
    virtual StartResult Start(std::string_view name, std::stop_token stop = {}) = 0;
    // Sends a control request; false when refused (no such service, not running).
    virtual bool Control(std::string_view name, ServiceControlCode code) = 0;
};

// The service control manager of a machine: an empty name is this machine. Another
// machine's manager cannot be reached from here: the result is empty then, never this
// machine's manager.
std::unique_ptr<ServiceManager> OpenServiceManager(std::string_view machine = {});

}  // namespace vexa::platform

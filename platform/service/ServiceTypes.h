#pragma once
#include <cstdint>
#include <string>

#include "platform/service/ProcessInfo.h"

namespace vexa::platform {

// Service states with the numbers of the platform's service control manager.
enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Start types with the platform's numbers.
enum class ServiceStartType : std::uint32_t {
    Boot = 0,
    System = 1,
    Auto = 2,
    Demand = 3,  // manual
    Disabled = 4,
};

// Control requests a service control layer can send.
enum class ServiceControlCode : std::uint32_t {
    Stop = 1,
};

// The record of an installed service.
struct ServiceConfig {
    // Program path, quoted when it holds blanks, optionally followed by arguments.
    std::string binaryPath;
    std::string displayName;
    std::string description;
    ServiceStartType startType = ServiceStartType::Demand;
};

// Current status of a service. A stopped service has no process (process.pid 0).
struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    ProcessIdentity process;
};

}  // namespace vexa::platform

#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/service/ServiceTypes.h"

namespace vexa::platform {

// The status file of a service, $VEXA_RUN_DIR/<name>.status (default /run/vexa):
// the state the service last reported and the identity of its process. The control
// layer writes it when it spawns the program (start pending), the service host on
// every change of state. Lines "state=<n>", "pid=<n>", "starttime=<n>"; every write
// replaces the whole file at once (temporary file and rename).
class ServiceStatusFile {
public:
    // $VEXA_RUN_DIR, else /run/vexa.
    static std::filesystem::path RunDir();
    static std::filesystem::path PathFor(std::string_view serviceName);

    // The recorded status as written, without checking the process; nullopt when there
    // is no readable file.
    static std::optional<ServiceStatus> ReadRaw(std::string_view serviceName);
    // The status as it stands: a recorded process that is gone, or whose id now
    // belongs to another process, reads as stopped without process; a stopped
    // status never carries a process.
    static ServiceStatus Read(std::string_view serviceName);
    // False when the file could not be written.
    static bool Write(std::string_view serviceName, const ServiceStatus& status);
    static void Remove(std::string_view serviceName);
};

}  // namespace vexa::platform

#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/service/FileDescriptor.h"
#include "platform/service/ServiceTypes.h"

namespace vexa::platform {

// The status file of a service, $VEXA_RUN_DIR/<NAME>.status (default /run/vexa; the
// name in upper case, as service names ignore case):
// the state the service last reported and the identity of its process. The control
// layer writes it when it spawns the program (start pending), the service host on
// every change of state. Lines "state=<n>", "pid=<n>", "starttime=<n>"; every write
// replaces the whole file at once (temporary file and rename). Mode 0640: the service
// user and the run folder's group (the administrators) read it, others do not.
//
// Writers that first look at the recorded status (a start, the host's claim) do both
// under Lock, so two processes never both take the service.
class ServiceStatusFile {
public:
    // Exclusive lock on "<status file>.lock" for its lifetime, across processes.
    class Lock {
    public:
        explicit Lock(std::string_view serviceName);

    private:
        FileDescriptor fd_;  // closing the descriptor drops the lock
    };

    // $VEXA_RUN_DIR, else /run/vexa.
    static std::filesystem::path RunDir();
    static std::filesystem::path PathFor(std::string_view serviceName);
    // The service's name as the run folder's files are named after it: upper case,
    // path separators and control characters replaced.
    static std::string FileStem(std::string_view serviceName);

    // The recorded status as written, without checking the process; nullopt when there
    // is no readable file.
    static std::optional<ServiceStatus> ReadRaw(std::string_view serviceName);
    // The status as it stands: a recorded process that is gone, or whose id now
    // belongs to another process, reads as stopped without process; a stopped
    // status never carries a process.
    static ServiceStatus Read(std::string_view serviceName);
    // False when the file could not be written.
    static bool Write(std::string_view serviceName, const ServiceStatus& status);
    // Under Lock: writes the status only while no other living process holds the
    // service (the recorded process is `self`, has ended, or reported stopped). False
    // when another process holds it or the file could not be written.
    static bool WriteIfOwner(std::string_view serviceName, const ServiceStatus& status,
                             const ProcessIdentity& self);
    static void Remove(std::string_view serviceName);
};

}  // namespace vexa::platform

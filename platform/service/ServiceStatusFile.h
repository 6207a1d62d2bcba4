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
    // Exclusive lock on "<status file>.lock" for its lifetime, across processes. The lock
    // file is never followed or waited on (see LockFile): a link, FIFO or other
    // non-regular file there is replaced by a new lock file, a folder there carries
    // the lock itself; each told once as a warning.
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
    // is no readable file. Only a regular file is read (a link, FIFO or folder at its
    // place reads as no status, with one warning per path and reason).
    static std::optional<ServiceStatus> ReadRaw(std::string_view serviceName);
    // The status as it stands: a recorded process that is gone, or whose id now
    // belongs to another process, reads as stopped without process; a stopped
    // status never carries a process.
    static ServiceStatus Read(std::string_view serviceName);
    // False when the file could not be written (`problem` then says why). Whatever
    // non-folder is at the file's place is replaced; a folder there is moved aside to
    // "<file>.folder-XXXXXX" (one warning), so that a service is never run untracked.
    static bool Write(std::string_view serviceName, const ServiceStatus& status, std::string* problem = nullptr);
    // Under Lock: writes the status only while no other living process holds the
    // service (the recorded process is `self`, has ended, or reported stopped). False
    // when another process holds it or the file could not be written.
    static bool WriteIfOwner(std::string_view serviceName, const ServiceStatus& status,
                             const ProcessIdentity& self, std::string* problem = nullptr);
    static void Remove(std::string_view serviceName);
};

}  // namespace vexa::platform

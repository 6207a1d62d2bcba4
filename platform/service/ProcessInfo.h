#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vexa::platform {

// A process as the service layer tracks it: its id plus its start time (clock ticks
// after boot, field 22 of /proc/<pid>/stat). The pair names one process for good: an
// id that the kernel hands to a new process comes with another start time.
struct ProcessIdentity {
    std::uint32_t pid = 0;
    std::uint64_t startTime = 0;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// Start time of a living process; nullopt when there is no such process or it has
// ended and only waits to be reaped (a zombie).
std::optional<std::uint64_t> ProcessStartTime(std::uint32_t pid);

// Start time of a process whether it lives or has ended and waits to be reaped (what a
// parent reads before it reaps a child); nullopt when there is no such process.
std::optional<std::uint64_t> StartTimeOfAnyState(std::uint32_t pid);

// True when a living process (not a zombie) has that id.
bool ProcessExists(std::uint32_t pid);

// The identity of a living process; nullopt when there is none.
std::optional<ProcessIdentity> IdentifyProcess(std::uint32_t pid);

// True when the process with identity.pid is alive and still the same process.
bool ProcessMatches(const ProcessIdentity& identity);

// True when the living process is this process's child (a program it started, handed to
// it as subreaper): the kernel's answer, not a file's.
bool IsChildOfThisProcess(const ProcessIdentity& identity);

// Result of TerminateVerified.
enum class TerminateResult {
    Terminated,  // the signal was delivered to the verified process
    NotFound,    // no such process, or the id now belongs to another process
    Failed,      // the process is there but could not be signalled (errno set)
};

// Sends the signal only while the process is the one named by the identity: the
// process is pinned through a pidfd before its start time is compared, so an id that
// is reused meanwhile is never hit.
TerminateResult SignalVerified(const ProcessIdentity& identity, int signal);
// SignalVerified with SIGKILL.
TerminateResult TerminateVerified(const ProcessIdentity& identity);

}  // namespace vexa::platform

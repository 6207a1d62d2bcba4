#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/service/ProcessInfo.h"

namespace vexa::platform {

// How a process ended.
struct ExitStatus {
    bool signaled = false;
    int code = 0;  // the exit code, or the signal's number when signaled
    bool coreDumped = false;

    // "exit code 3", "signal 9 (SIGKILL)", "signal 11 (SIGSEGV, core dumped)".
    std::string Describe() const;
};

// The ends of the programs this process starts detached, although SpawnDetached makes
// them nobody's child: once the process has become a subreaper (BecomeSubreaper), a
// detached program is handed to it when the short-lived intermediate process ends,
// so its end can be collected like a child's. Collect reaps every ended child without
// blocking and keeps its status under the process's identity until Take asks for it.
// Programs started by an earlier run (adopted after a restart) are not this process's
// children: their ends are never seen here.
//
// A process whose end is taken or dismissed (one the caller stopped itself) is marked
// handled: its end is neither kept nor given out again. Records and marks are kept
// for a few minutes at most, and a bounded number of each.
//
// Safe for use from several threads. Collect reaps every child of the process, so a
// process that uses it must not wait for the status of a child of its own elsewhere
// (SpawnDetached only waits for its intermediate process to be gone, which holds
// whoever reaps it).
class ChildExits {
public:
    // PR_SET_CHILD_SUBREAPER; false (errno set) when the kernel refuses it.
    static bool BecomeSubreaper();

    void Collect();
    // The end of that very process when it was collected; then marks it handled.
    std::optional<ExitStatus> Take(const ProcessIdentity& process);
    // Marks the process handled without its end (stopped by the caller, or reported
    // without a known end).
    void Dismiss(const ProcessIdentity& process);
    bool Handled(const ProcessIdentity& process);

    static constexpr std::size_t MaxKept = 256;
    static constexpr std::chrono::minutes KeptFor{5};

private:
    using Key = std::pair<std::uint32_t, std::uint64_t>;
    using Clock = std::chrono::steady_clock;
    struct Ended {
        ExitStatus status;
        Clock::time_point when;
    };
    void keep(const ProcessIdentity& process, const ExitStatus& status);
    // Both under lock_.
    void markHandled(const Key& key);
    void prune(Clock::time_point now);

    std::mutex lock_;
    std::map<Key, Ended> ended_;
    std::map<Key, Clock::time_point> handled_;
};

}  // namespace vexa::platform

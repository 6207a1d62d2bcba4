#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/service/FileDescriptor.h"
#include "platform/service/ServiceTypes.h"
#include "platform/sync/LockWait.h"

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
//
// The status file lies in a folder the service group may write: a member may replace
// or remove it. The locks lie in the lock folder (LockFolder, $VEXA_RUN_DIR/locks),
// which has the sticky bit: a member may lock the status lock, but remove no lock file
// of another user. What keeps a second copy from running is the service process's own
// lifetime lock (LifetimeLock), which only the service's user can open; a status that
// cannot be read reads as running while that lock's holder lives.
class ServiceStatusFile {
public:
    // Exclusive lock on "locks/<NAME>.status.lock" for its lifetime, across processes
    // (0660: the service user and the group's administrators share it). The lock
    // file is never followed or waited on (see LockFile): a link, FIFO or other
    // non-regular file there is replaced by a new lock file, a folder there carries
    // the lock itself; each told once as a warning. The wait is bounded and ends at
    // once on a stop: Busy() then tells that the lock was not had.
    class Lock {
    public:
        explicit Lock(std::string_view serviceName, std::stop_token stop = {},
                      std::chrono::milliseconds bound = kLockWaitBound);

        // Another process held the lock for the whole bound, or the wait was stopped.
        bool Busy() const { return busy_; }
        bool Stopped() const { return stopped_; }
        // "the status lock <path> is held by another process"
        std::string BusyText() const;

    private:
        FileDescriptor fd_;  // closing the descriptor drops the lock
        std::string path_;
        bool busy_ = false;
        bool stopped_ = false;
    };

    // The lock a service's process holds for its whole life, "locks/<NAME>.lifetime.lock"
    // in the run folder: taken before the process reports start pending, on a descriptor
    // closed on exec (no child keeps it), released by the kernel when the process ends.
    // The file is 0600 and its user's: a member of the run folder's group can neither
    // take it nor remove it (the lock folder is sticky). A held file that only its owner
    // may open is a running copy, whoever that owner is (root ran the program, or an
    // administrator started it): the service does not run, and nothing is removed.
    // Whatever else is at its place goes first: a free file of another user, a file
    // that others may open (held or not: planted to keep the service out), a link or
    // FIFO; a folder is moved aside. Its holder is whatever process the kernel's lock
    // list names for it; the "pid=", "starttime=" its holder writes are only for people to
    // read. Where an earlier version kept it, "<NAME>.lifetime.lock" in the run
    // folder itself, a held one keeps the service out as well, and a free one is removed.
    class LifetimeLock {
    public:
        LifetimeLock(std::string_view serviceName, const ProcessIdentity& self);

        bool Held() const { return held_; }
        // Why it is not held: another process holds it (Holder names it where known),
        // or the file cannot be made.
        const std::string& Problem() const { return problem_; }
        // The holder's id as the kernel's lock list names it (0 where it names none),
        // also where its process cannot be looked at (another user's, /proc hidden).
        std::uint32_t HolderPid() const { return holderPid_; }

    private:
        FileDescriptor fd_;
        bool held_ = false;
        std::string problem_;
        std::uint32_t holderPid_ = 0;
    };

    // Who holds a service's lifetime lock (in the lock folder, else at the earlier place
    // in the run folder), as the kernel's lock list names it: never the file's text.
    struct LifetimeHolding {
        bool held = false;
        std::uint32_t pid = 0;                   // 0 where the list shows none here
        std::optional<ProcessIdentity> process;  // that process, where this user sees it living
        bool hasOpen = false;                    // and sees it still has the file open
        std::filesystem::path file;
        // "process N holds its lifetime lock <file>"
        std::string HolderText() const;
    };
    static LifetimeHolding LifetimeHeld(std::string_view serviceName);

    static std::filesystem::path LifetimeLockPathFor(std::string_view serviceName);
    static std::filesystem::path StatusLockPathFor(std::string_view serviceName);
    // The living process that the kernel names as the holder of the service's lifetime
    // lock; nullopt when none holds it or its process is hidden from this user.
    static std::optional<ProcessIdentity> LifetimeHolder(std::string_view serviceName);
    // Whether a signal meant for the service may go to `process`: a status that can be
    // read names it (same start time), and it is the holder of the service's lifetime
    // lock that the kernel names and still has that file open (where that cannot be seen,
    // no), or a program this process started. A pid in a file
    // that others may write never decides a signal on its own.
    static bool MaySignal(std::string_view serviceName, const ProcessIdentity& process);
    // The kernel part of MaySignal alone, for a caller that took `process` from the
    // service's status itself (before the service reported its stop).
    static bool HoldsService(std::string_view serviceName, const ProcessIdentity& process);
    // Why a copy started as this user could not take the lifetime lock: another user's
    // file that no process holds (or that is no lock), which the sticky lock folder
    // keeps this user from replacing. nullopt when nothing is in the way.
    static std::optional<std::string> LifetimeLockBlocked(std::string_view serviceName);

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
    // status never carries a process. A status that cannot be read, or names no living
    // process, while the service's lifetime lock is held reads as running with the
    // holder, its state unknown (one warning); never as stopped. A status that
    // reports the service's stop stays stopped while its process lives on.
    static ServiceStatus Read(std::string_view serviceName);
    // False when the file could not be written (`problem` then says why). Whatever
    // non-folder is at the file's place is replaced; a folder there is moved aside to
    // "<file>.folder-XXXXXX" (one warning), so that a service is never run untracked.
    // Made and renamed within the run folder held open.
    static bool Write(std::string_view serviceName, const ServiceStatus& status, std::string* problem = nullptr);
    // Under Lock: writes the status only while no other living process holds the
    // service (the recorded process is `self`, has ended, or reported stopped). False
    // when another process holds it or the file could not be written. When the lock is
    // not had within `lockBound`, the write goes ahead only `withoutLock` (a caller that
    // holds the service's lifetime lock, which already keeps every other process out).
    static bool WriteIfOwner(std::string_view serviceName, const ServiceStatus& status,
                             const ProcessIdentity& self, std::string* problem = nullptr,
                             std::chrono::milliseconds lockBound = kLockWaitBound, bool withoutLock = false,
                             bool* lockBusy = nullptr);
    static void Remove(std::string_view serviceName);
};

}  // namespace vexa::platform

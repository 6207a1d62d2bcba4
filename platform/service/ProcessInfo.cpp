#include "platform/service/ProcessInfo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/service/FileDescriptor.h"

namespace vexa::platform {

namespace {

struct StatFields {
    char state = '?';
    std::uint32_t parent = 0;
    std::uint64_t startTime = 0;
};

std::optional<StatFields> readStat(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    // The command name (field 2) is in parentheses and may hold blanks and ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    StatFields f;
    rest >> f.state >> f.parent;  // fields 3 and 4
    std::string skip;
    for (int field = 5; field < 22; ++field) rest >> skip;
    rest >> f.startTime;  // field 22
    if (!rest) return std::nullopt;
    return f;
}

int pidfdOpen(std::uint32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSendSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

std::optional<std::uint64_t> ProcessStartTime(std::uint32_t pid) {
    auto f = readStat(pid);
    if (!f || f->state == 'Z' || f->state == 'X' || f->state == 'x') return std::nullopt;
    return f->startTime;
}

std::optional<std::uint64_t> StartTimeOfAnyState(std::uint32_t pid) {
    auto f = readStat(pid);
    if (!f) return std::nullopt;
    return f->startTime;
}

bool ProcessExists(std::uint32_t pid) { return ProcessStartTime(pid).has_value(); }

std::optional<ProcessIdentity> IdentifyProcess(std::uint32_t pid) {
    auto start = ProcessStartTime(pid);
    if (!start) return std::nullopt;
    return ProcessIdentity{pid, *start};
}

bool IsChildOfThisProcess(const ProcessIdentity& identity) {
    const auto f = readStat(identity.pid);
    return f && f->state != 'Z' && f->startTime == identity.startTime &&
           f->parent == static_cast<std::uint32_t>(::getpid());
}

bool ProcessMatches(const ProcessIdentity& identity) {
    auto start = ProcessStartTime(identity.pid);
    return start && *start == identity.startTime;
}

TerminateResult TerminateVerified(const ProcessIdentity& identity) {
    return SignalVerified(identity, SIGKILL);
}

TerminateResult SignalVerified(const ProcessIdentity& identity, int signal) {
    if (identity.pid == 0) return TerminateResult::NotFound;
    FileDescriptor pidfd(pidfdOpen(identity.pid));
    if (!pidfd.valid()) {
        if (errno == ESRCH) return TerminateResult::NotFound;
        // No pidfd support: the start-time check right before kill() is the best here.
        if (!ProcessMatches(identity)) return TerminateResult::NotFound;
        if (::kill(static_cast<pid_t>(identity.pid), signal) == 0) return TerminateResult::Terminated;
        return errno == ESRCH ? TerminateResult::NotFound : TerminateResult::Failed;
    }
    // The pidfd pins the process: once its start time matches, the signal reaches it
    // or nothing (a process that has ended makes the send fail with ESRCH).
    if (!ProcessMatches(identity)) return TerminateResult::NotFound;
    if (pidfdSendSignal(pidfd.get(), signal) == 0) return TerminateResult::Terminated;
    return errno == ESRCH ? TerminateResult::NotFound : TerminateResult::Failed;
}

}  // namespace vexa::platform

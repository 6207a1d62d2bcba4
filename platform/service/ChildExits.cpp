#include "platform/service/ChildExits.h"

#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

namespace vexa::platform {

std::string ExitStatus::Describe() const {
    if (!signaled) return "exit code " + std::to_string(code);
    std::string text = "signal " + std::to_string(code);
    const char* abbrev = ::sigabbrev_np(code);
    std::string detail = abbrev ? std::string("SIG") + abbrev : std::string();
    if (coreDumped) detail += detail.empty() ? "core dumped" : ", core dumped";
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

bool ChildExits::BecomeSubreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void ChildExits::Collect() {
    for (;;) {
        // Looked at first and reaped after: the identity needs the start time, which
        // only an ended child that is not yet reaped still shows.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return;  // no children at all
        }
        if (info.si_pid == 0) return;  // none has ended
        const pid_t pid = info.si_pid;
        const auto startTime = StartTimeOfAnyState(static_cast<std::uint32_t>(pid));
        int status = 0;
        pid_t reaped;
        do reaped = ::waitpid(pid, &status, WNOHANG);
        while (reaped < 0 && errno == EINTR);
        if (reaped == 0) return;  // not yet waitable after all: the next Collect takes it
        // Another waiter (SpawnDetached for its intermediate process) may have come first.
        if (reaped != pid || !startTime) continue;
        ExitStatus exit;
        if (WIFSIGNALED(status)) {
            exit.signaled = true;
            exit.code = WTERMSIG(status);
            exit.coreDumped = WCOREDUMP(status);
        } else {
            exit.code = WEXITSTATUS(status);
        }
        keep({static_cast<std::uint32_t>(pid), *startTime}, exit);
    }
}

void ChildExits::keep(const ProcessIdentity& process, const ExitStatus& status) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock_);
    std::erase_if(ended_, [&](const auto& item) { return now - item.second.when > KeptFor; });
    while (ended_.size() >= MaxKept) {
        auto oldest = ended_.begin();
        for (auto it = ended_.begin(); it != ended_.end(); ++it)
            if (it->second.when < oldest->second.when) oldest = it;
        ended_.erase(oldest);
    }
    ended_[{process.pid, process.startTime}] = Ended{status, now};
}

std::optional<ExitStatus> ChildExits::Take(const ProcessIdentity& process) {
    std::lock_guard guard(lock_);
    auto it = ended_.find({process.pid, process.startTime});
    if (it == ended_.end()) return std::nullopt;
    ExitStatus status = it->second.status;
    ended_.erase(it);
    return status;
}

}  // namespace vexa::platform

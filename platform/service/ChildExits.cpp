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

namespace {

// Drops what has outlived the keeping time, then the oldest while the map is full.
template <class Map, class When>
void pruneMap(Map& map, std::chrono::steady_clock::time_point now, When when) {
    std::erase_if(map, [&](const auto& item) { return now - when(item.second) > ChildExits::KeptFor; });
    while (map.size() >= ChildExits::MaxKept) {
        auto oldest = map.begin();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (when(it->second) < when(oldest->second)) oldest = it;
        map.erase(oldest);
    }
}

}  // namespace

void ChildExits::prune(Clock::time_point now) {
    pruneMap(ended_, now, [](const Ended& e) { return e.when; });
    pruneMap(handled_, now, [](const Clock::time_point& t) { return t; });
}

void ChildExits::markHandled(const Key& key) {
    prune(Clock::now());
    handled_[key] = Clock::now();
}

void ChildExits::keep(const ProcessIdentity& process, const ExitStatus& status) {
    std::lock_guard guard(lock_);
    const Key key{process.pid, process.startTime};
    if (handled_.count(key)) return;
    prune(Clock::now());
    ended_[key] = Ended{status, Clock::now()};
}

std::optional<ExitStatus> ChildExits::Take(const ProcessIdentity& process) {
    std::lock_guard guard(lock_);
    const Key key{process.pid, process.startTime};
    auto it = ended_.find(key);
    if (it == ended_.end()) return std::nullopt;
    const ExitStatus status = it->second.status;
    ended_.erase(it);
    markHandled(key);
    return status;
}

void ChildExits::Dismiss(const ProcessIdentity& process) {
    std::lock_guard guard(lock_);
    const Key key{process.pid, process.startTime};
    ended_.erase(key);
    markHandled(key);
}

bool ChildExits::Handled(const ProcessIdentity& process) {
    std::lock_guard guard(lock_);
    return handled_.count({process.pid, process.startTime}) > 0;
}

}  // namespace vexa::platform

#include "platform/service/ServiceStatusFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/service/FirstNotice.h"
#include "platform/sync/LockFile.h"
#include "platform/text/UpperCase.h"

namespace vexa::platform {

namespace {

// A service name as a file name: in upper case, as service names ignore case like the
// registry that holds their records (two spellings of one service share one status);
// path separators and control characters replaced.
std::string fileSafe(std::string_view name) {
    std::string out = toUpperUtf8(name);
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

// The run folder is the service group's: what a member put in the way is told once per
// path and reason, not on every start or read.
void warnOnce(std::string_view serviceName, const std::string& text) {
    if (FirstNoticeOf(std::string(serviceName) + '\n' + text))
        EventLog::Write(serviceName, EventType::Warning, 0, 0, text);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A status is a few short lines; anything longer is not one.
constexpr std::size_t kMaxStatusBytes = 4096;

// The status file's text, or nullopt when there is no readable regular file (with the
// reason when something else is in its place).
// Nothing at its place is followed or waited on: a link is not taken, a FIFO is not
// waited on.
std::optional<std::string> readStatusText(const std::filesystem::path& path, std::string& problem) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // Missing, or not readable by this user (an account outside the group): no
        // status, as ever, and nothing to warn of.
        if (errno == ELOOP) problem = path.string() + " is a link";
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        problem = path.string() + " is " + kindOf(st.st_mode);
        return std::nullopt;
    }
    std::string text(kMaxStatusBytes, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// A folder at the status file's place would refuse every write, and a service whose
// status cannot be recorded cannot be guarded: it is moved aside, whole, to a new name
// beside it (renaming onto a new empty folder replaces that one).
bool moveFolderAside(std::string_view serviceName, const std::filesystem::path& target) {
    std::string aside = target.string() + ".folder-XXXXXX";
    if (!::mkdtemp(aside.data())) return false;
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        ::rmdir(aside.c_str());
        return false;
    }
    warnOnce(serviceName, target.string() + " was a folder; it was moved to " + aside +
                              " so that the status of " + std::string(serviceName) + " can be written");
    return true;
}

}  // namespace

ServiceStatusFile::Lock::Lock(std::string_view serviceName, std::stop_token stop, std::chrono::milliseconds bound) {
    std::error_code ec;
    std::filesystem::create_directories(RunDir(), ec);
    path_ = PathFor(serviceName).string() + ".lock";
    // Read access is all a lock needs: an administrator of the run folder's group locks
    // the file the service user made, and the other way round.
    LockFile file = LockFile::Open(path_, O_RDONLY, 0660, true);
    const std::string what = "The status lock of " + std::string(serviceName);
    if (!file.replaced.empty()) warnOnce(serviceName, what + ": " + file.replaced + "; a new lock file took its place");
    if (!file.folder.empty() && file.fd.valid()) warnOnce(serviceName, what + ": " + file.folder + ", which serves as the lock");
    if (!file.problem.empty()) warnOnce(serviceName, what + " cannot be taken: " + file.problem);
    fd_ = std::move(file.fd);
    if (!fd_.valid()) return;
    // Every member of the group may open the lock file and hold it: the wait has an end.
    switch (WaitForFlock(fd_.get(), bound, stop)) {
        case LockWaitResult::Acquired:
        case LockWaitResult::Failed: break;
        case LockWaitResult::Stopped: stopped_ = true; [[fallthrough]];
        case LockWaitResult::Timeout:
            busy_ = true;
            fd_.reset();
            break;
    }
}

std::string ServiceStatusFile::Lock::BusyText() const { return "the status lock " + path_ + " is held by another process"; }

namespace {

// "pid=<n>\nstarttime=<n>\n" as the lifetime lock's holder writes it.
std::optional<ProcessIdentity> parseHolder(const std::string& text) {
    ProcessIdentity id;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t newline = text.find('\n', from);
        if (newline == std::string::npos) newline = text.size();
        const std::string line = text.substr(from, newline - from);
        from = newline + 1;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = line.substr(eq + 1);
        char* end = nullptr;
        const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0') continue;
        if (line.compare(0, eq, "pid") == 0 && n <= 0xFFFFFFFFull) id.pid = static_cast<std::uint32_t>(n);
        else if (line.compare(0, eq, "starttime") == 0) id.startTime = n;
    }
    if (id.pid == 0) return std::nullopt;
    return id;
}

std::optional<ProcessIdentity> holderNamedIn(int fd) {
    // The holder writes its name right after taking the lock: a few short looks.
    for (int attempt = 0; attempt < 20; ++attempt) {
        char buffer[128];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            auto id = parseHolder(std::string(buffer, static_cast<std::size_t>(n)));
            if (id && ProcessMatches(*id)) return id;
        }
        ::usleep(1000);
    }
    return std::nullopt;
}

// The probe holds a shared lock for a moment when the file is free; a service taking
// its lifetime lock meanwhile tries again for this long before it gives up.
constexpr std::chrono::milliseconds kLifetimeTakeBound{1000};

}  // namespace

std::filesystem::path ServiceStatusFile::LifetimeLockPathFor(std::string_view serviceName) {
    return RunDir() / (fileSafe(serviceName) + ".lifetime.lock");
}

ServiceStatusFile::LifetimeLock::LifetimeLock(std::string_view serviceName, const ProcessIdentity& self) {
    std::error_code ec;
    std::filesystem::create_directories(RunDir(), ec);
    const auto path = LifetimeLockPathFor(serviceName);
    const std::string what = "The lifetime lock of " + std::string(serviceName);
    // A few rounds: whatever a group member put at the file's place goes first.
    for (int round = 0; round < 4 && !fd_.valid(); ++round) {
        LockFile file = LockFile::Open(path, O_RDWR, 0600, false);
        if (!file.replaced.empty()) warnOnce(serviceName, what + ": " + file.replaced + "; a new lock file took its place");
        struct stat st {};
        if (file.fd.valid()) {
            if (::fstat(file.fd.get(), &st) == 0 && st.st_uid == ::geteuid()) {
                fd_ = std::move(file.fd);
                break;
            }
        } else if (::lstat(path.c_str(), &st) != 0) {
            problem_ = file.problem;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!moveFolderAside(serviceName, path)) problem_ = file.problem;
            continue;
        }
        // A file of another owner (or one this user cannot open): not the service's.
        struct stat now {};
        if (S_ISREG(st.st_mode) && st.st_uid != ::geteuid() && ::lstat(path.c_str(), &now) == 0 &&
            now.st_ino == st.st_ino && now.st_dev == st.st_dev && ::unlink(path.c_str()) == 0) {
            warnOnce(serviceName, what + ": " + path.string() + " belonged to another user; a new lock file took its place");
            continue;
        }
        problem_ = file.problem.empty() ? path.string() + " belongs to another user and cannot be removed" : file.problem;
    }
    if (!fd_.valid()) {
        problem_ = what + " cannot be taken: " + problem_;
        return;
    }
    // Only the service's user opens it; a file made under a wider umask is narrowed.
    ::fchmod(fd_.get(), 0600);
    const auto taken = WaitForFlock(fd_.get(), kLifetimeTakeBound);
    if (taken != LockWaitResult::Acquired) {
        if (taken != LockWaitResult::Failed) holder_ = holderNamedIn(fd_.get());
        problem_ = taken == LockWaitResult::Failed ? what + " cannot be taken: " + std::strerror(errno)
                                                   : what + " is held by another process";
        fd_.reset();
        return;
    }
    const std::string mark = "pid=" + std::to_string(self.pid) + "\nstarttime=" + std::to_string(self.startTime) + "\n";
    if (::ftruncate(fd_.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd_.get(), mark.data(), mark.size(), 0);
    }
    held_ = true;
}

std::optional<ProcessIdentity> ServiceStatusFile::LifetimeHolder(std::string_view serviceName) {
    const auto path = LifetimeLockPathFor(serviceName);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only a file of the user that runs the services, which nobody else may open,
    // names one of them: one a group member made names nobody.
    if ((st.st_uid != ::geteuid() && ::geteuid() != 0) || (st.st_mode & 077) != 0) return std::nullopt;
    int rc;
    do rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return std::nullopt;  // free (closing the descriptor lets it go again)
    if (errno != EWOULDBLOCK) return std::nullopt;
    return holderNamedIn(fd.get());
}

std::filesystem::path ServiceStatusFile::RunDir() {
    const char* dir = std::getenv("VEXA_RUN_DIR");
    return (dir && *dir) ? std::filesystem::path(dir) : std::filesystem::path("/run/vexa");
}

std::filesystem::path ServiceStatusFile::PathFor(std::string_view serviceName) {
    return RunDir() / (fileSafe(serviceName) + ".status");
}

std::string ServiceStatusFile::FileStem(std::string_view serviceName) { return fileSafe(serviceName); }

std::optional<ServiceStatus> ServiceStatusFile::ReadRaw(std::string_view serviceName) {
    std::string problem;
    const auto text = readStatusText(PathFor(serviceName), problem);
    if (!text) {
        if (!problem.empty())
            warnOnce(serviceName, "The status of " + std::string(serviceName) + " cannot be read: " + problem +
                                      "; it reads as no status");
        return std::nullopt;
    }
    ServiceStatus status;
    bool haveState = false;
    std::size_t from = 0;
    while (from < text->size()) {
        std::size_t newline = text->find('\n', from);
        if (newline == std::string::npos) newline = text->size();
        const std::string line = text->substr(from, newline - from);
        from = newline + 1;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        char* end = nullptr;
        unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0') continue;
        if (key == "state" && n >= 1 && n <= 7) {
            status.state = static_cast<ServiceState>(n);
            haveState = true;
        } else if (key == "pid" && n <= 0xFFFFFFFFull) {
            status.process.pid = static_cast<std::uint32_t>(n);
        } else if (key == "starttime") {
            status.process.startTime = n;
        }
    }
    if (!haveState) return std::nullopt;
    return status;
}

ServiceStatus ServiceStatusFile::Read(std::string_view serviceName) {
    auto raw = ReadRaw(serviceName);
    if (raw && raw->state != ServiceState::Stopped && raw->process.pid != 0 && ProcessMatches(raw->process))
        return *raw;
    // A service that reported its stop and lives on: stopped, as it said.
    if (raw && raw->state == ServiceState::Stopped) return ServiceStatus{};
    // Removed, replaced or naming a process that is gone: the file says nothing
    // reliable, the lifetime lock does.
    const auto holder = LifetimeHolder(serviceName);
    if (!holder) return ServiceStatus{};
    // The holder itself, before its first report, knows its state.
    if (holder->pid != static_cast<std::uint32_t>(::getpid()))
        warnOnce(serviceName, "The status of " + std::string(serviceName) + " does not name its process " +
                                  std::to_string(holder->pid) +
                                  ", which holds the service: it reads as running, its state unknown");
    return ServiceStatus{ServiceState::Running, *holder};
}

bool ServiceStatusFile::Write(std::string_view serviceName, const ServiceStatus& status, std::string* problem) {
    std::error_code ec;
    std::filesystem::create_directories(RunDir(), ec);
    auto target = PathFor(serviceName);
    auto fail = [&](const std::string& why) {
        if (problem) *problem = why;
        return false;
    };
    // A new file of its own (O_EXCL), renamed over whatever is at the status file's
    // place: a link there is replaced, never followed; a FIFO is replaced, never opened.
    std::string tmpl = target.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) return fail(tmpl + ": " + std::strerror(errno));
    std::string text = "state=" + std::to_string(static_cast<std::uint32_t>(status.state)) +
                       "\npid=" + std::to_string(status.process.pid) +
                       "\nstarttime=" + std::to_string(status.process.startTime) + "\n";
    // The service user and the run folder's group (the administrators) read it, others not.
    if (::fchmod(fd.get(), 0640) != 0 || !WriteAll(fd.get(), text.data(), text.size())) {
        const std::string why = tmpl + ": " + std::strerror(errno);
        ::unlink(tmpl.c_str());
        return fail(why);
    }
    fd.reset();
    bool ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) && moveFolderAside(serviceName, target))
        ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (ok) return true;
    std::string why = target.string() + ": " + std::strerror(errno);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) why = target.string() + " is a folder";
    ::unlink(tmpl.c_str());
    return fail(why);
}

bool ServiceStatusFile::WriteIfOwner(std::string_view serviceName, const ServiceStatus& status,
                                     const ProcessIdentity& self, std::string* problem,
                                     std::chrono::milliseconds lockBound, bool withoutLock, bool* lockBusy) {
    Lock lock(serviceName, {}, lockBound);
    if (lockBusy) *lockBusy = lock.Busy();
    if (lock.Busy() && !withoutLock) {
        if (problem) *problem = lock.BusyText();
        return false;
    }
    auto current = Read(serviceName);
    if (current.state != ServiceState::Stopped && !(current.process == self)) return false;
    return Write(serviceName, status, problem);
}

void ServiceStatusFile::Remove(std::string_view serviceName) {
    std::error_code ec;
    std::filesystem::remove(PathFor(serviceName), ec);
}

}  // namespace vexa::platform

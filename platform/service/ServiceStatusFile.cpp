#include "platform/service/ServiceStatusFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/service/FirstNotice.h"
#include "platform/sync/KernelLocks.h"
#include "platform/sync/LockFile.h"
#include "platform/sync/LockFolder.h"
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

// The run folder, as configured (it may well be a link); made when missing.
FileDescriptor openRunDir(std::string& problem) {
    const auto dir = ServiceStatusFile::RunDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) problem = dir.string() + ": " + std::strerror(errno);
    return fd;
}

// Six characters for a new name beside a file.
std::string randomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string out(6, 'X');
    for (char& c : out) c = kChars[pick(generator)];
    return out;
}

// Unlinks the file `name` in `dir` only while it is still what `seen` describes: what
// another process put there meanwhile stays. True when it is gone.
bool unlinkIfSame(int dir, const std::string& name, const struct stat& seen) {
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
        errno = EEXIST;
        return false;
    }
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
}

// A folder at a status file's or lifetime lock's place would refuse every write, and a
// service whose status or lock cannot be made cannot be guarded: it is moved aside,
// whole, to a new name beside it within the folder held open (renaming onto a new
// empty folder replaces that one). `madeSo` says what the move is for.
bool moveFolderAside(std::string_view serviceName, int dir, const std::filesystem::path& target,
                     const std::string& madeSo) {
    const std::string name = target.filename().string();
    std::string aside;
    for (int attempt = 0; attempt < 16 && aside.empty(); ++attempt) {
        const std::string candidate = name + ".folder-" + randomSuffix();
        if (::mkdirat(dir, candidate.c_str(), 0700) == 0) aside = candidate;
        else if (errno != EEXIST) return false;
    }
    if (aside.empty()) return false;
    if (::renameat(dir, name.c_str(), dir, aside.c_str()) != 0) {
        ::unlinkat(dir, aside.c_str(), AT_REMOVEDIR);
        return false;
    }
    const auto moved = target.parent_path() / aside;
    warnOnce(serviceName, target.string() + " was a folder; it was moved to " + moved.string() + " so that " + madeSo);
    return true;
}

}  // namespace

ServiceStatusFile::Lock::Lock(std::string_view serviceName, std::stop_token stop, std::chrono::milliseconds bound) {
    path_ = StatusLockPathFor(serviceName).string();
    const std::string what = "The status lock of " + std::string(serviceName);
    const LockFolder folder = LockFolder::Open();
    if (!folder.fd.valid()) {
        warnOnce(serviceName, what + " cannot be taken: " + folder.problem);
        return;
    }
    // Read access is all a lock needs: an administrator of the run folder's group locks
    // the file the service user made, and the other way round.
    LockFile file = LockFile::OpenAt(folder.fd.get(), path_, O_RDONLY, 0660, true);
    if (!file.replaced.empty()) warnOnce(serviceName, what + ": " + file.replaced + "; a new lock file took its place");
    if (!file.folder.empty() && file.fd.valid()) warnOnce(serviceName, what + ": " + file.folder + ", which serves as the lock");
    if (!file.problem.empty()) warnOnce(serviceName, what + " cannot be taken: " + file.problem);
    // Whatever the maker's umask: the group shares the lock.
    if (file.created) ::fchmod(file.fd.get(), 0660);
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

// Whether the process still has the file open: one of its descriptors leads to the
// same device and inode. False where its descriptors cannot be read (another user's
// process, /proc hidden): what cannot be told is never taken as its.
bool hasOpen(std::uint32_t pid, const struct stat& st) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return false;
    // The listing reads through a descriptor of its own, closed with it.
    FileDescriptor listed(::dup(dir.get()));
    std::unique_ptr<DIR, int (*)(DIR*)> list(listed.valid() ? ::fdopendir(listed.get()) : nullptr, &::closedir);
    if (!list) return false;
    listed.release();
    bool found = false;
    while (const dirent* entry = ::readdir(list.get())) {
        if (entry->d_name[0] == '.') continue;
        struct stat open {};
        if (::fstatat(dir.get(), entry->d_name, &open, 0) == 0 && open.st_dev == st.st_dev && open.st_ino == st.st_ino) {
            found = true;
            break;
        }
    }
    return found;
}

// The probe holds a shared lock for a moment when the file is free; a service taking
// its lifetime lock meanwhile tries again for this long before it gives up.
constexpr std::chrono::milliseconds kLifetimeTakeBound{1000};

// Whether a process holds a lifetime lock file, and which: only the kernel's lock list
// names the holder, never the file's text (which whoever may open the file can write).
struct Holding {
    bool held = false;
    std::uint32_t pid = 0;                  // as the kernel names it; 0 where not shown
    std::optional<ProcessIdentity> holder;  // that process, where this user sees it living
    bool hasOpen = false;                   // and seen to have the file open still
};

// Held: a shared lock cannot be taken for a moment where this user can open the file
// (`fd`), or the kernel's lock list names an exclusive lock on its device and inode
// (`st`): a file that this user may not open is still seen held. With /proc hidden the
// list still shows the holder's id, though its process cannot be looked at.
Holding holdingOf(int fd, const struct stat& st) {
    Holding holding;
    if (fd >= 0) {
        int rc;
        do rc = ::flock(fd, LOCK_SH | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            ::flock(fd, LOCK_UN);
            return holding;
        }
        holding.held = errno == EWOULDBLOCK;
    }
    const auto kernel = ExclusiveFlockOn(st.st_dev, st.st_ino);
    if (!kernel) return holding;
    holding.held = true;
    holding.pid = kernel->pid;
    if (holding.pid == 0) return holding;
    holding.holder = IdentifyProcess(holding.pid);
    // Its start time before and after the look at its descriptors: an id that passed to
    // another process meanwhile is not the one seen with the file open.
    holding.hasOpen = holding.holder && hasOpen(holding.pid, st) && ProcessMatches(*holding.holder);
    return holding;
}

// A lifetime lock at `name` in `dir` as a start or a query meets it: held by a process,
// only when it is a regular file that nobody but its owner may open (one that others
// may open names nobody, whoever holds it). Nothing is made or changed.
Holding holdingAt(int dir, const std::string& name) {
    const FileDescriptor fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.valid() ? ::fstat(fd.get(), &st) != 0 : ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) return {};
    return holdingOf(fd.valid() ? fd.get() : -1, st);
}

// An earlier version kept the lifetime lock in the run folder itself: a copy of it that
// still runs holds the service there. Free, the file is a leftover: the start removes it.
std::string oldLifetimeLockName(std::string_view serviceName) { return fileSafe(serviceName) + ".lifetime.lock"; }

Holding holdingAtOldPlace(std::string_view serviceName, bool removeWhenFree) {
    std::string problem;
    const FileDescriptor run = openRunDir(problem);
    if (!run.valid()) return {};
    const std::string name = oldLifetimeLockName(serviceName);
    const Holding holding = holdingAt(run.get(), name);
    struct stat st {};
    if (!holding.held && removeWhenFree && ::fstatat(run.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        unlinkIfSame(run.get(), name, st);
    return holding;
}

FileDescriptor openLockFolderAsItIs() {
    return FileDescriptor(::open(LockFolder::Path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::filesystem::path ServiceStatusFile::LifetimeLockPathFor(std::string_view serviceName) {
    return LockFolder::Path() / (fileSafe(serviceName) + ".lifetime.lock");
}

std::filesystem::path ServiceStatusFile::StatusLockPathFor(std::string_view serviceName) {
    return LockFolder::Path() / (fileSafe(serviceName) + ".status.lock");
}

ServiceStatusFile::LifetimeLock::LifetimeLock(std::string_view serviceName, const ProcessIdentity& self) {
    const auto path = LifetimeLockPathFor(serviceName);
    const std::string name = path.filename().string();
    const std::string what = "The lifetime lock of " + std::string(serviceName);
    const std::string heldText = what + " is held by another process";
    const LockFolder folder = LockFolder::Open();
    if (!folder.fd.valid()) {
        problem_ = what + " cannot be taken: " + folder.problem;
        return;
    }
    const int dir = folder.fd.get();
    // A copy of an earlier version, which kept the lock in the run folder, runs on.
    if (const Holding old = holdingAtOldPlace(serviceName, true); old.held) {
        holderPid_ = old.pid;
        problem_ = heldText + " (" + (ServiceStatusFile::RunDir() / oldLifetimeLockName(serviceName)).string() + ")";
        return;
    }
    // A few rounds: whatever a group member put at the file's place goes first.
    for (int round = 0; round < 4 && !held_; ++round) {
        LockFile file = LockFile::OpenAt(dir, path, O_RDWR, 0600, false);
        if (!file.replaced.empty()) warnOnce(serviceName, what + ": " + file.replaced + "; a new lock file took its place");
        struct stat st {};
        if (file.fd.valid()) {
            if (::fstat(file.fd.get(), &st) != 0) {
                problem_ = path.string() + ": " + std::strerror(errno);
                continue;
            }
            // The service user's own, which nobody else may open: the one to take.
            if (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
                const auto taken = WaitForFlock(file.fd.get(), kLifetimeTakeBound);
                if (taken == LockWaitResult::Failed) {
                    problem_ = what + " cannot be taken: " + std::strerror(errno);
                    return;
                }
                if (taken != LockWaitResult::Acquired) {
                    const Holding holding = holdingOf(file.fd.get(), st);
                    holderPid_ = holding.pid;
                    problem_ = heldText;
                    return;
                }
                // Still the file at the lock's place: one that the folder's owner replaced
                // meanwhile (another user's copy, which found it free) is taken again.
                struct stat now {};
                if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
                    now.st_ino != st.st_ino)
                    continue;
                fd_ = std::move(file.fd);
                held_ = true;
                break;
            }
        } else if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            problem_ = file.problem;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!moveFolderAside(serviceName, dir, path, "the lifetime lock of " + std::string(serviceName) + " can be made"))
                problem_ = file.problem;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            problem_ = file.problem;
            continue;
        }
        // Another user's file, or one that others may open. Held and private to its
        // owner, it is the service running as that user (root ran the program, or an
        // administrator started it): nothing is removed. Free, or open to others (a
        // file planted to keep the service out), it goes.
        const Holding holding = holdingOf(file.fd.valid() ? file.fd.get() : -1, st);
        if (holding.held && (st.st_mode & 077) == 0) {
            holderPid_ = holding.pid;
            problem_ = heldText;
            return;
        }
        file.fd.reset();
        if (unlinkIfSame(dir, name, st)) {
            warnOnce(serviceName, what + ": " + path.string() +
                                      (st.st_uid != ::geteuid() ? " belonged to another user" : " could be opened by other users") +
                                      "; a new lock file took its place");
            continue;
        }
        problem_ = errno == EPERM || errno == EACCES ? path.string() + " belongs to another user and cannot be removed"
                                                     : path.string() + ": " + std::strerror(errno);
    }
    if (!held_) {
        if (problem_.empty()) problem_ = path.string() + ": " + std::strerror(EAGAIN);
        problem_ = what + " cannot be taken: " + problem_;
        return;
    }
    const std::string mark = "pid=" + std::to_string(self.pid) + "\nstarttime=" + std::to_string(self.startTime) + "\n";
    if (::ftruncate(fd_.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd_.get(), mark.data(), mark.size(), 0);
    }
}

ServiceStatusFile::LifetimeHolding ServiceStatusFile::LifetimeHeld(std::string_view serviceName) {
    LifetimeHolding out;
    Holding holding;
    if (const FileDescriptor folder = openLockFolderAsItIs(); folder.valid()) {
        holding = holdingAt(folder.get(), LifetimeLockPathFor(serviceName).filename().string());
        out.file = LifetimeLockPathFor(serviceName);
    }
    if (!holding.held) {
        holding = holdingAtOldPlace(serviceName, false);
        out.file = RunDir() / oldLifetimeLockName(serviceName);
    }
    if (!holding.held) return {};
    out.held = true;
    out.pid = holding.pid;
    out.process = holding.holder;
    out.hasOpen = holding.hasOpen;
    return out;
}

std::string ServiceStatusFile::LifetimeHolding::HolderText() const {
    return (pid != 0 ? "process " + std::to_string(pid) : std::string("another process")) + " holds its lifetime lock " +
           file.string();
}

std::optional<ProcessIdentity> ServiceStatusFile::LifetimeHolder(std::string_view serviceName) {
    return LifetimeHeld(serviceName).process;
}

bool ServiceStatusFile::HoldsService(std::string_view serviceName, const ProcessIdentity& process) {
    if (process.pid == 0) return false;
    if (const auto held = LifetimeHeld(serviceName); held.hasOpen && held.process == process) return true;
    // A program this process started (a guardian's service that holds no lock of its own).
    return IsChildOfThisProcess(process);
}

bool ServiceStatusFile::MaySignal(std::string_view serviceName, const ProcessIdentity& process) {
    // A status that can be read names the service's process: no other is its. Without
    // one, the lock's holder stands in, as Read has it.
    if (const auto raw = ReadRaw(serviceName); raw && !(raw->process == process)) return false;
    return HoldsService(serviceName, process);
}

std::optional<std::string> ServiceStatusFile::LifetimeLockBlocked(std::string_view serviceName) {
    const uid_t self = ::geteuid();
    if (self == 0) return std::nullopt;
    const FileDescriptor folder = openLockFolderAsItIs();
    struct stat dirSt {}, st {};
    const auto path = LifetimeLockPathFor(serviceName);
    if (!folder.valid() || ::fstat(folder.get(), &dirSt) != 0 ||
        ::fstatat(folder.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (st.st_uid == self || (dirSt.st_mode & S_ISVTX) == 0 || dirSt.st_uid == self) return std::nullopt;
    // Held by the service running as its owner: the caller names that process.
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && holdingOf(-1, st).held) return std::nullopt;
    // A lock left by another user's run (or anything else of another user there): only
    // that user or the folder's owner replaces it, a copy started as this user could not.
    return "its lifetime lock " + path.string() + " belongs to another user and cannot be replaced by this one";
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
    auto fail = [&](const std::string& why) {
        if (problem) *problem = why;
        return false;
    };
    std::string why;
    const FileDescriptor dir = openRunDir(why);
    if (!dir.valid()) return fail(why);
    const auto target = PathFor(serviceName);
    const std::string name = target.filename().string();
    // A new file of its own (O_EXCL) within the folder held open, renamed over whatever
    // is at the status file's place: a link there is replaced, never followed; a FIFO
    // is replaced, never opened.
    std::string temporary;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temporary = name + "." + randomSuffix();
        fd.reset(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST) break;
    }
    if (!fd.valid()) return fail((target.parent_path() / temporary).string() + ": " + std::strerror(errno));
    std::string text = "state=" + std::to_string(static_cast<std::uint32_t>(status.state)) +
                       "\npid=" + std::to_string(status.process.pid) +
                       "\nstarttime=" + std::to_string(status.process.startTime) + "\n";
    // The service user and the run folder's group (the administrators) read it, others not.
    if (::fchmod(fd.get(), 0640) != 0 || !WriteAll(fd.get(), text.data(), text.size())) {
        why = (target.parent_path() / temporary).string() + ": " + std::strerror(errno);
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return fail(why);
    }
    fd.reset();
    bool ok = ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) == 0;
    if (!ok && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
        moveFolderAside(serviceName, dir.get(), target, "the status of " + std::string(serviceName) + " can be written"))
        ok = ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) == 0;
    if (ok) return true;
    why = target.string() + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        why = target.string() + " is a folder";
    ::unlinkat(dir.get(), temporary.c_str(), 0);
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
    // Within the folder held open; a folder at its place is left.
    std::string problem;
    const FileDescriptor dir = openRunDir(problem);
    if (dir.valid()) ::unlinkat(dir.get(), PathFor(serviceName).filename().c_str(), 0);
}

}  // namespace vexa::platform

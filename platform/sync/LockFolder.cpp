#include "platform/sync/LockFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/fs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/eventlog/EventLog.h"
#include "platform/service/FirstNotice.h"

namespace vexa::platform {

namespace {

std::filesystem::path runDir() {
    const char* dir = std::getenv("VEXA_RUN_DIR");
    return (dir && *dir) ? std::filesystem::path(dir) : std::filesystem::path("/run/vexa");
}

constexpr const char* kName = "locks";

// The folder made under a name of its own, given its owner and mode, and only then put
// in place (never replacing one that another process made meanwhile): nobody meets it
// half made. Empty, or what failed.
std::string makeFolder(int runFd, const struct stat& runSt) {
    std::string made;
    for (int attempt = 0; attempt < 8 && made.empty(); ++attempt) {
        std::string name = std::string(".") + kName + "-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (::mkdirat(runFd, name.c_str(), 0700) == 0) made = name;
        else if (errno != EEXIST) return std::strerror(errno);
    }
    if (made.empty()) return std::strerror(EEXIST);
    std::string problem;
    bool placed = false;
    const FileDescriptor fd(::openat(runFd, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Root's first start must not lock the service user out of its own lock files.
    if (!fd.valid() || (::geteuid() == 0 && ::fchown(fd.get(), runSt.st_uid, runSt.st_gid) != 0) ||
        ::fchmod(fd.get(), (runSt.st_mode & 02777) | S_ISVTX) != 0)
        problem = std::strerror(errno);
    else if (::syscall(SYS_renameat2, runFd, made.c_str(), runFd, kName, RENAME_NOREPLACE) == 0)
        placed = true;
    else if (errno != EEXIST) {
        problem = std::strerror(errno);
        // A file system without the flag: made in place, then given its mode.
        if (errno == EINVAL) {
            problem.clear();
            if (::mkdirat(runFd, kName, 0700) == 0) {
                const FileDescriptor direct(::openat(runFd, kName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!direct.valid() || (::geteuid() == 0 && ::fchown(direct.get(), runSt.st_uid, runSt.st_gid) != 0) ||
                    ::fchmod(direct.get(), (runSt.st_mode & 02777) | S_ISVTX) != 0)
                    problem = std::strerror(errno);
            }
        }
    }
    // Once put in place the name is free, and another thread of this process may be
    // making its own folder under it: only a folder that was not placed is removed.
    if (!placed) ::unlinkat(runFd, made.c_str(), AT_REMOVEDIR);
    return problem;
}

const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a file";
    return "not a folder";
}

// Whatever is at the folder's place and is not a folder (a file, a FIFO, a link, never
// followed) would keep every lock, and so every service, out: it is moved aside, whole,
// to "locks.moved-XXXXXX" in the run folder held open, and told once. The new name is
// made first as an empty file of its own (O_EXCL) and renamed over: a rename onto a
// file never takes a folder, so a lock folder that another process put in place
// meanwhile stays where it is. Empty, or what failed.
std::string moveAside(int runFd, const std::filesystem::path& path, const struct stat& seen) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string aside = std::string(kName) + ".moved-";
        for (int i = 0; i < 6; ++i) aside += kChars[random() % (sizeof kChars - 1)];
        const int placeholder = ::openat(runFd, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (placeholder < 0) {
            if (errno == EEXIST) continue;
            return std::strerror(errno);
        }
        ::close(placeholder);
        if (::renameat(runFd, kName, runFd, aside.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(runFd, aside.c_str(), 0);
            // Gone, or a folder now (another process moved it and made the lock folder).
            if (error == ENOENT || error == ENOTDIR || error == EISDIR) return {};
            return std::strerror(error);
        }
        const std::string text = path.string() + " was " + kindOf(seen.st_mode) + "; it was moved to " +
                                 (path.parent_path() / aside).string() + " and a lock folder made in its place";
        EventLog::Write(program_invocation_short_name, EventType::Warning, 0, 0, text);
        return {};
    }
    return std::strerror(EEXIST);
}

}  // namespace

std::filesystem::path LockFolder::Path() { return runDir() / kName; }

LockFolder LockFolder::Open() {
    LockFolder folder;
    const auto run = runDir();
    const auto path = run / kName;
    std::error_code ec;
    std::filesystem::create_directories(run, ec);
    // The run folder is configured and may well be a link; the lock folder in it never is.
    const FileDescriptor runFd(::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat runSt {};
    if (!runFd.valid() || ::fstat(runFd.get(), &runSt) != 0) {
        folder.problem = run.string() + ": " + std::strerror(errno);
        return folder;
    }
    struct stat existing {};
    const bool seen = ::fstatat(runFd.get(), kName, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    bool missing = !seen && errno == ENOENT;
    if (seen && !S_ISDIR(existing.st_mode)) {
        if (std::string problem = moveAside(runFd.get(), path, existing); !problem.empty()) {
            folder.problem = path.string() + " is " + kindOf(existing.st_mode) + " that cannot be moved aside: " + problem;
            return folder;
        }
        missing = ::fstatat(runFd.get(), kName, &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }
    if (missing) {
        std::string problem = makeFolder(runFd.get(), runSt);
        if (!problem.empty()) {
            folder.problem = path.string() + ": " + problem;
            return folder;
        }
    }
    folder.fd.reset(::openat(runFd.get(), kName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.fd.valid() || ::fstat(folder.fd.get(), &st) != 0) {
        const int error = errno;
        folder.fd.reset();
        folder.problem = ::fstatat(runFd.get(), kName, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
                             ? path.string() + (S_ISLNK(st.st_mode) ? " is a link" : " is not a folder")
                             : path.string() + ": " + std::strerror(error);
        return folder;
    }
    const uid_t self = ::geteuid();
    if ((st.st_mode & S_ISVTX) != 0) return folder;
    if (st.st_uid == self || self == 0) {
        ::fchmod(folder.fd.get(), (st.st_mode & 07777) | S_ISVTX);
        return folder;
    }
    const std::string text = path.string() + " has no sticky bit: any member of its group may remove the lock files in it";
    if (FirstNoticeOf(text)) EventLog::Write(program_invocation_short_name, EventType::Warning, 0, 0, text);
    return folder;
}

}  // namespace vexa::platform

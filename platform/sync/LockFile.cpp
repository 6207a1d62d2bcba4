#include "platform/sync/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vexa::platform {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

}  // namespace

LockFile LockFile::Open(const std::filesystem::path& path, int access, mode_t mode, bool folderServes,
                        bool folderNoFollow) {
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    const FileDescriptor dir(
        ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folderNoFollow ? O_NOFOLLOW : 0)));
    if (!dir.valid()) {
        LockFile lock;
        struct stat st {};
        lock.problem = folderNoFollow && ::lstat(parent.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                           ? parent.string() + " is a link"
                           : parent.string() + ": " + std::strerror(errno);
        return lock;
    }
    return OpenAt(dir.get(), path, access, mode, folderServes);
}

LockFile LockFile::OpenAt(int dir, const std::filesystem::path& path, int access, mode_t mode, bool folderServes) {
    LockFile lock;
    const std::string name = path.string();
    const std::string file = path.filename().string();
    const char* at = file.c_str();
    // A few rounds: another process may make, replace or remove the file meanwhile.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // O_EXCL: a new file of our own, never through a link (not even a dangling one).
        FileDescriptor fd(::openat(dir, at, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid()) {
            lock.fd = std::move(fd);
            lock.created = true;
            return lock;
        }
        if (errno != EEXIST) break;
        // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer.
        fd.reset(::openat(dir, at, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const int openError = errno;
        struct stat st {};
        if (fd.valid()) {
            if (::fstat(fd.get(), &st) != 0) break;
            if (S_ISREG(st.st_mode)) {
                lock.fd = std::move(fd);
                return lock;
            }
        } else if (openError == ENOENT) {
            continue;  // removed meanwhile: make it anew
        } else if (::fstatat(dir, at, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            errno = openError;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            lock.folder = name + " is a folder";
            if (!folderServes) {
                lock.problem = lock.folder;
                return lock;
            }
            lock.fd.reset(::openat(dir, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!lock.fd.valid()) lock.problem = name + ": " + std::strerror(errno);
            return lock;
        }
        if (S_ISREG(st.st_mode)) {  // a regular file that could not be opened (rights)
            errno = openError;
            break;
        }
        // Removed only while the path still names what was looked at: a lock file that
        // another process made in its place meanwhile stays.
        struct stat now {};
        if (::fstatat(dir, at, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            if (::unlinkat(dir, at, 0) != 0 && errno != ENOENT) {
                lock.problem = name + " is " + kindOf(st.st_mode) + " that cannot be removed: " + std::strerror(errno);
                return lock;
            }
            lock.replaced = name + " was " + kindOf(st.st_mode);
        }
    }
    if (lock.problem.empty()) lock.problem = name + ": " + std::strerror(errno ? errno : EEXIST);
    return lock;
}

}  // namespace vexa::platform

#include "framework/shell/FileSystemSteps.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>

#include "framework/shell/HeldFolder.h"

namespace vexa::filesteps {

namespace fs = std::filesystem;

void Fail(int aErrno) { throw FileStepError{HResultFromErrno(aErrno == 0 ? EIO : aErrno)}; }

bool LStat(const fs::path& aPath, struct stat& aStat) {
    if (::lstat(aPath.c_str(), &aStat) == 0) return true;
    if (errno == ENOENT) return false;
    Fail(errno);
}

void EnsureFolder(const fs::path& aFolder) {
    fs::path prefix;
    for (const auto& part : aFolder.empty() ? fs::path(".") : aFolder) {
        prefix /= part;
        if (part.empty()) continue;  // the empty last part of a trailing delimiter
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) Fail(ENOTDIR);
            continue;
        }
        if (errno != ENOENT) Fail(errno);
        if (::mkdir(prefix.c_str(), 0777) != 0) {
            const int error = errno;
            if (error != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                Fail(error == EEXIST ? ENOTDIR : error);
        }
    }
}

std::string FreeName(const fs::path& aFolder, const std::string& aName) {
    struct stat st;
    if (!LStat(aFolder / aName, st)) return aName;
    const auto dot = aName.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? aName.substr(0, dot) : aName;
    const std::string extension = hasExtension ? aName.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!LStat(aFolder / candidate, st)) return candidate;
    }
}

TempNames::TempNames() : engine_(std::random_device{}()) {}

std::string TempNames::In(const std::string& aFolder) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t bits = engine_();
    std::string name = aFolder.empty() ? std::string(".") : aFolder;
    if (name.back() != '/') name += '/';
    name += ".vxtmp-";
    for (int i = 0; i < 12; ++i, bits >>= 4) name += digits[bits & 15u];
    return name;
}

void Rename(const fs::path& aFrom, const fs::path& aTo, bool aReplace) {
    RenameAt(AT_FDCWD, aFrom.string(), AT_FDCWD, aTo.string(), aReplace);
}

void RenameAt(int aFromFolder, const std::string& aFrom, int aToFolder, const std::string& aTo, bool aReplace) {
    if (aReplace) {
        if (::renameat(aFromFolder, aFrom.c_str(), aToFolder, aTo.c_str()) != 0) Fail(errno);
        return;
    }
    if (::renameat2(aFromFolder, aFrom.c_str(), aToFolder, aTo.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) Fail(errno);
    // A file system without the no-replace rename: check, then rename.
    struct stat st;
    if (::fstatat(aToFolder, aTo.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) Fail(EEXIST);
    if (errno != ENOENT) Fail(errno);
    if (::renameat(aFromFolder, aFrom.c_str(), aToFolder, aTo.c_str()) != 0) Fail(errno);
}

void SyncFolder(const fs::path& aFolder) {
    const char* path = aFolder.empty() ? "." : aFolder.c_str();
    FileHandle folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        if (::fsync(folder.get()) != 0) Fail(errno);
        return;
    }
    if (errno != EACCES) Fail(errno);
    // A folder its user may write to and enter but not read cannot be opened to be
    // flushed alone (a descriptor that only locates it is not flushed): its file system is
    // flushed whole, through the folder above where that is on it and readable.
    const FileHandle located(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here, there;
    if (located.get() < 0 || ::fstat(located.get(), &here) != 0) Fail(errno);
    const FileHandle above(::openat(located.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (above.get() >= 0 && ::fstat(above.get(), &there) == 0 && there.st_dev == here.st_dev) {
        if (::syncfs(above.get()) != 0) Fail(errno);
        return;
    }
    ::sync();
}

std::vector<Child> Children(const fs::path& aFolder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(aFolder.empty() ? "." : aFolder.c_str()), ::closedir);
    if (!dir) Fail(errno);
    return ReadChildren(dir.get(), aFolder.string());
}

std::vector<Child> ReadChildren(DIR* aDir, const std::string& aPath) {
    std::vector<Child> children;
    std::string prefix = aPath.empty() ? std::string(".") : aPath;
    if (prefix.back() != '/') prefix += '/';
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(aDir);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        children.push_back(Child{prefix + entry->d_name, std::string(name), entry->d_type});
    }
    if (errno != 0) Fail(errno);
    return children;
}

bool IsFolderEntry(const Child& aChild) {
    if (aChild.type != DT_UNKNOWN) return aChild.type == DT_DIR;
    struct stat st;
    return LStat(aChild.path, st) && S_ISDIR(st.st_mode);
}

std::optional<mode_t> ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            char* end = nullptr;
            const unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
            if (end != line.c_str() + 6 && mask <= 0777) return static_cast<mode_t>(mask);
        }
    return std::nullopt;
}

bool IsWithin(const fs::path& aInner, const fs::path& aOuter) {
    const auto resolved = [](const fs::path& p) {
        std::error_code ec;
        std::string text = fs::weakly_canonical(fs::absolute(p, ec), ec).lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text == "/" ? std::string() : text;
    };
    const std::string inner = resolved(aInner) + "/";
    const std::string outer = resolved(aOuter) + "/";
    return inner.compare(0, outer.size(), outer) == 0;
}

TempItem::~TempItem() {
    if (released_) return;
    try {
        RemoveTree(path_);
    } catch (const FileStepError&) {
        // What cannot be removed stays; the step that made it reports its own failure.
    }
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

void FileHandle::Reset(int aFd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = aFd;
}

void FileHandle::Close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) Fail(errno);
}

}  // namespace vexa::filesteps

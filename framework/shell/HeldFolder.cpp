#include "framework/shell/HeldFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "framework/shell/FileOperationItems.h"

namespace vexa::filesteps {

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

void FailReplaced(const struct stat* aNow) { Fail(aNow != nullptr && S_ISDIR(aNow->st_mode) ? ESTALE : ENOTDIR); }

std::optional<HeldFolder> HeldFolder::OpenNamed(const std::string& aPath) {
    FileHandle fd(::open(aPath.empty() ? "." : aPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        Fail(errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail(errno);
    return HeldFolder(std::move(fd), st);
}

HeldFolder HeldFolder::OpenEntry(const HeldFolder& aParent, const std::string& aName, const struct stat& aSeen) {
    FileHandle fd(::openat(aParent.fd(), aName.c_str(), FolderFlags));
    if (fd.get() < 0) {
        // A link in its place (ELOOP, or ENOTDIR with O_DIRECTORY), a file, or nothing.
        if (errno == ELOOP || errno == ENOTDIR) FailReplaced(nullptr);
        Fail(errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail(errno);
    if (st.st_dev != aSeen.st_dev || st.st_ino != aSeen.st_ino) FailReplaced(&st);
    return HeldFolder(std::move(fd), st);
}

bool HeldFolder::Look(const std::string& aName, struct stat& aStat) const {
    if (::fstatat(fd(), aName.c_str(), &aStat, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    Fail(errno);
}

std::vector<Child> HeldFolder::Entries(const std::string& aPath) const {
    // A descriptor of its own for the listing: the held one keeps no reading position.
    const int listing = ::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) Fail(errno);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        const int error = errno;
        ::close(listing);
        Fail(error);
    }
    return ReadChildren(dir.get(), aPath);
}

bool HeldFolder::RemoveFolder(const std::string& aName, const HeldFolder& aFolder) const {
    struct stat now;
    if (!Look(aName, now)) return true;  // gone already
    if (!aFolder.Is(now)) FailReplaced(&now);
    // A swap in the instant between that look and the removal can put only an empty
    // folder in the way (a link or a file fails the removal); nothing outside is touched.
    if (::unlinkat(fd(), aName.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return false;
    Fail(errno);
}

bool IsFolderEntry(const HeldFolder& aFolder, const Child& aChild) {
    if (aChild.type != DT_UNKNOWN) return aChild.type == DT_DIR;
    struct stat st;
    return aFolder.Look(aChild.name, st) && S_ISDIR(st.st_mode);
}

void RemoveTreeAt(const HeldFolder& aFolder, const std::string& aName) {
    struct stat st;
    if (!aFolder.Look(aName, st)) return;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(aFolder.fd(), aName.c_str(), 0) != 0 && errno != ENOENT) Fail(errno);
        return;
    }
    const HeldFolder folder = HeldFolder::OpenEntry(aFolder, aName, st);
    HResult failure = S_OK_RESULT;
    const auto attempt = [&](auto&& aStep) {
        try {
            aStep();
        } catch (const FileStepError& e) {
            if (Succeeded(failure)) failure = e.result;
        }
    };
    for (const auto& child : folder.Entries(aName)) attempt([&] { RemoveTreeAt(folder, child.name); });
    attempt([&] {
        if (!aFolder.RemoveFolder(aName, folder)) Fail(ENOTEMPTY);
    });
    if (Failed(failure)) throw FileStepError{failure};
}

void RemoveTree(const std::string& aPath) {
    const std::string name = FileNamePart(aPath);
    if (name.empty() || name == "." || name == "..") Fail(EINVAL);
    const auto folder = HeldFolder::OpenNamed(FolderPart(aPath));
    if (folder) RemoveTreeAt(*folder, name);
}

}  // namespace vexa::filesteps

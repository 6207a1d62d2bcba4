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

// O_DIRECTORY with O_NOFOLLOW: a link (or anything but a folder) in the name fails.
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

void FailReplaced(const struct stat* aNow) { Fail(aNow != nullptr && S_ISDIR(aNow->st_mode) ? ESTALE : ENOTDIR); }

std::optional<HeldFolder> HeldFolder::OpenNamed(const std::string& aPath, bool aFollowLast) {
    FileHandle fd(::open(aPath.empty() ? "." : aPath.c_str(),
                         O_PATH | O_DIRECTORY | O_CLOEXEC | (aFollowLast ? 0 : O_NOFOLLOW)));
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

int HeldFolder::fd() const {
    if (fd_.get() < 0) Fail(ESTALE);
    return fd_.get();
}

HeldFolder HeldFolder::OpenAbove(const HeldFolder& aChild, const struct stat& aNoted) {
    FileHandle fd(::openat(aChild.fd(), "..", FolderFlags));
    if (fd.get() < 0) Fail(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail(errno);
    if (st.st_dev != aNoted.st_dev || st.st_ino != aNoted.st_ino) Fail(ESTALE);  // the child was moved
    return HeldFolder(std::move(fd), st);
}

void HeldFolder::Reopen(const HeldFolder& aChild) {
    if (!IsOpen()) *this = OpenAbove(aChild, st_);
}

bool HeldFolder::Look(const std::string& aName, struct stat& aStat) const {
    if (::fstatat(fd(), aName.c_str(), &aStat, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    Fail(errno);
}

std::vector<Child> HeldFolder::Entries(const std::string& aPath) const {
    // The held descriptor only locates the folder: the listing opens it for reading.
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

FolderChain::Level::Level(FolderChain& aChain, HeldFolder& aFolder) : chain_(aChain), folder_(aFolder) {
    auto& levels = chain_.levels_;
    levels.push_back(&folder_);
    if (levels.size() > Kept) levels[levels.size() - 1 - Kept]->Close();
}

FolderChain::Level::~Level() {
    if (left_) return;
    try {
        Leave();
    } catch (const FileStepError&) {
        // The folder above stays closed: its own steps fail with "Stale file handle".
    }
}

void FolderChain::Level::Leave() {
    if (left_) return;
    left_ = true;
    auto& levels = chain_.levels_;
    if (levels.empty() || levels.back() != &folder_) {
        // Not the innermost (left out of order): only forgotten, nothing to reopen from.
        std::erase(levels, &folder_);
        return;
    }
    levels.pop_back();
    if (!levels.empty() && !levels.back()->IsOpen()) levels.back()->Reopen(folder_);
}

bool IsFolderEntry(const HeldFolder& aFolder, const Child& aChild) {
    if (aChild.type != DT_UNKNOWN) return aChild.type == DT_DIR;
    struct stat st;
    return aFolder.Look(aChild.name, st) && S_ISDIR(st.st_mode);
}

namespace {

void removeTreeIn(FolderChain& aChain, HeldFolder& aFolder, const std::string& aName) {
    struct stat st;
    if (!aFolder.Look(aName, st)) return;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(aFolder.fd(), aName.c_str(), 0) != 0 && errno != ENOENT) Fail(errno);
        return;
    }
    HeldFolder folder = HeldFolder::OpenEntry(aFolder, aName, st);
    HResult failure = S_OK_RESULT;
    const auto attempt = [&](auto&& aStep) {
        try {
            aStep();
        } catch (const FileStepError& e) {
            if (Succeeded(failure)) failure = e.result;
        }
    };
    {
        FolderChain::Level level(aChain, folder);
        // Names only: paths of a deep tree outgrow what the system takes, and none is used.
        for (const auto& child : folder.Entries(std::string()))
            attempt([&] { removeTreeIn(aChain, folder, child.name); });
        level.Leave();
    }
    attempt([&] {
        if (!aFolder.RemoveFolder(aName, folder)) Fail(ENOTEMPTY);
    });
    if (Failed(failure)) throw FileStepError{failure};
}

}  // namespace

void RemoveTreeAt(HeldFolder& aFolder, const std::string& aName) {
    FolderChain chain;
    FolderChain::Level level(chain, aFolder);
    removeTreeIn(chain, aFolder, aName);
    level.Leave();
}

void RemoveTree(const std::string& aPath) {
    const std::string name = FileNamePart(aPath);
    if (name.empty() || name == "." || name == "..") Fail(EINVAL);
    auto folder = HeldFolder::OpenNamed(FolderPart(aPath));
    if (folder) RemoveTreeAt(*folder, name);
}

}  // namespace vexa::filesteps

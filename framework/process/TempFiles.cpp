#include "framework/process/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>

#include "framework/core/Exception.h"
#include "framework/process/TempFolders.h"
#include "framework/shell/FileOperationItems.h"
#include "framework/shell/HeldFolder.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// A registered file and the item it was when registered.
struct TRegistered {
    TFileTemp_Item item;
    dev_t device = 0;
    ino_t inode = 0;
};

// Deletes the registered file through its folder, and only while its name still holds the
// item registered: a folder on the way swapped for a link, or another item put in the
// file's place, is not deleted. Whether the registered file is gone.
bool deleteRegistered(const TRegistered& aFile) {
    try {
        const auto folder = filesteps::HeldFolder::OpenNamed(FolderPart(aFile.item.FileName));
        const std::string name = FileNamePart(aFile.item.FileName);
        struct stat now;
        if (!folder || !folder->Look(name, now)) return true;
        if (now.st_dev != aFile.device || now.st_ino != aFile.inode) return true;  // not ours any more
        return ::unlinkat(folder->fd(), name.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
    } catch (const filesteps::FileStepError&) {
        return false;
    }
}

// The automatic-deletion list; its destruction at process end deletes what is left.
struct TAutoDeleteList {
    std::mutex mutex;
    std::vector<TRegistered> items;
    bool enabled = true;

    void doDelete(std::int64_t minimumAge) {
        std::lock_guard lock(mutex);
        if (!enabled) return;
        std::erase_if(items, [&](const TRegistered& file) {
            return (minimumAge <= 0 || static_cast<std::int64_t>(file.item.Age()) > minimumAge) &&
                   deleteRegistered(file);
        });
    }
    ~TAutoDeleteList() { doDelete(0); }
};

TAutoDeleteList& autoDeleteList() {
    static TAutoDeleteList list;
    return list;
}

// rename(2) replaces an existing target, the platform's rename did not: move only when
// the target is free (link and unlink where the file system lacks the flag).
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::string hex4(unsigned n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", n & 0xFFFF);
    return buf;
}

}  // namespace

std::uint32_t TickCount32() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t TFileTemp_Item::Age() const {
    return TickCount32() - CreationTime;
}

void TFileTemp_AutoDelete::AddTempFile(const std::string& aFile) {
    std::error_code ec;
    TAutoDeleteList& list = autoDeleteList();
    std::lock_guard lock(list.mutex);
    struct stat st;
    if (!list.enabled || !fs::exists(aFile, ec) || ::lstat(aFile.c_str(), &st) != 0) return;
    list.items.push_back({{aFile, TickCount32()}, st.st_dev, st.st_ino});
}

void TFileTemp_AutoDelete::DoDelete(std::int64_t AMinimumFileAgeMS) {
    autoDeleteList().doDelete(AMinimumFileAgeMS);
}

std::vector<TFileTemp_Item> TFileTemp_AutoDelete::Items() {
    TAutoDeleteList& list = autoDeleteList();
    std::lock_guard lock(list.mutex);
    std::vector<TFileTemp_Item> items;
    for (const auto& file : list.items) items.push_back(file.item);
    return items;
}

namespace detail {

std::string RenameNewTempFile(const std::string& tmpFile, const std::string& Extension) {
    const fs::path p(tmpFile);
    const std::string stem = (p.parent_path() / p.stem()).string();
    for (int attempt = 1; attempt <= 501; ++attempt) {
        const std::string target = stem + (attempt == 1 ? "" : "_" + std::to_string(attempt)) + Extension;
        if (target == tmpFile) return target;  // already has its name
        if (renameNoReplace(tmpFile, target)) return target;
        if (errno != EEXIST)
            throw Exception("Cannot rename " + tmpFile + " to " + target + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace detail

std::string CreateTempFile(const std::string& Extension, bool AutoDelete, bool UseOriginTempFolder) {
    std::string folder;
    std::error_code ec;
    if (UseOriginTempFolder) {
        folder = TempFolderOrigin();
    } else {
        const std::string privateFolder = PrivateTempFolder();
        if (!privateFolder.empty() && fs::is_directory(privateFolder, ec))
            folder = privateFolder;
        else
            folder = TempFolder();
        if (folder.empty()) folder = TempFolderOrigin();
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    fs::create_directories(folder, ec);

    static std::mutex seedMutex;
    static std::mt19937 random{std::random_device{}()};
    unsigned start = 0;
    {
        std::lock_guard lock(seedMutex);
        start = random();
    }
    // Like the platform: a free number of four hexadecimal digits makes TMPxxxx.tmp;
    // when all its final names are taken, the next number is tried.
    for (unsigned i = 0; i < 0x10000; ++i) {
        const unsigned n = (start + i) % 0xFFFF + 1;
        const std::string tmp = folder + "TMP" + hex4(n) + ".tmp";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw Exception("Cannot create a temporary file in " + folder + ": " + std::strerror(errno));
        }
        ::close(fd);
        std::string result;
        try {
            result = detail::RenameNewTempFile(tmp, Extension);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
        if (result.empty()) {
            ::unlink(tmp.c_str());
            continue;
        }
        if (AutoDelete) TFileTemp_AutoDelete::AddTempFile(result);
        return result;
    }
    throw Exception("Cannot create a temporary file in " + folder + ": no free name");
}

}  // namespace vexa

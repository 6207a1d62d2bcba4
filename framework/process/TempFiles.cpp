#include "framework/process/TempFiles.h"

#include <fcntl.h>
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

namespace vexa {

namespace fs = std::filesystem;

namespace {

// The automatic-deletion list; its destruction at process end deletes what is left.
struct TAutoDeleteList {
    std::mutex mutex;
    std::vector<TFileTemp_Item> items;
    bool enabled = true;

    void doDelete(std::int64_t minimumAge) {
        std::lock_guard lock(mutex);
        if (!enabled) return;
        for (auto it = items.begin(); it != items.end();) {
            bool gone = false;
            try {
                if (minimumAge <= 0 || static_cast<std::int64_t>(it->Age()) > minimumAge) {
                    std::error_code ec;
                    fs::remove(it->FileName, ec);
                    gone = !fs::exists(fs::symlink_status(it->FileName, ec));
                }
            } catch (...) {
            }
            it = gone ? items.erase(it) : it + 1;
        }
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
    if (!list.enabled || !fs::exists(aFile, ec)) return;
    list.items.push_back({aFile, TickCount32()});
}

void TFileTemp_AutoDelete::DoDelete(std::int64_t AMinimumFileAgeMS) {
    autoDeleteList().doDelete(AMinimumFileAgeMS);
}

std::vector<TFileTemp_Item> TFileTemp_AutoDelete::Items() {
    TAutoDeleteList& list = autoDeleteList();
    std::lock_guard lock(list.mutex);
    return list.items;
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

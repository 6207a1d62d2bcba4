#include "platform/sync/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/eventlog/EventLog.h"
#include "platform/service/FirstNotice.h"
#include "platform/sync/LockFile.h"
#include "platform/sync/LockFolder.h"
#include "platform/sync/LockWait.h"

namespace vexa::platform {

namespace {

// The acquisitions this process holds, by lock file: which thread owns the mutex,
// how often it waited, and the descriptor that carries the flock. Process-wide because
// ownership of a named mutex belongs to a thread, whichever object it waited through.
struct Holding {
    std::thread::id owner;
    unsigned count = 0;
    int fd = -1;
};

std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, Holding>& table() {
    static std::map<std::string, Holding> t;
    return t;
}

std::string fnvHex(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    char buf[9];
    static const char kHex[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i) {
        buf[i] = kHex[h & 0xF];
        h >>= 4;
    }
    buf[8] = '\0';
    return buf;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (a != prefix[i]) return false;
    }
    return true;
}

std::string fileSafeName(std::string_view name) {
    if (startsWithNoCase(name, "global\\")) name.remove_prefix(7);
    else if (startsWithNoCase(name, "local\\")) name.remove_prefix(6);
    std::string safe;
    bool changed = false;
    for (const char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-' || c == '.';
        safe.push_back(keep ? c : '_');
        changed = changed || !keep;
    }
    if (safe.empty() || safe == "." || safe == "..") changed = true;
    if (safe.size() > 180) {
        safe.resize(180);
        changed = true;
    }
    if (changed) safe += "~" + fnvHex(name);
    return safe + ".lock";
}

// The holder's mark in the lock file: present while held, removed by Release. Found
// by the next holder, it tells that the previous holder died while holding.
bool takeOver(int fd) {
    struct stat st {};
    const bool abandoned = ::fstat(fd, &st) == 0 && st.st_size > 0;
    const std::string mark = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, mark.data(), mark.size(), 0);
    }
    return abandoned;
}

// The lock folder is open to the service group: a link, FIFO or the like put at a lock
// file's place is replaced (never followed or waited on) and told once, under this
// program's name. The folder is made when missing (a fresh /run after boot) and has
// the sticky bit, so a lock file that a process holds is removed by nobody else.
FileDescriptor openLockFile(const std::filesystem::path& path, bool& created, std::string& problem) {
    const LockFolder folder = LockFolder::Open();
    if (!folder.fd.valid()) {
        created = false;
        problem = folder.problem;
        return {};
    }
    LockFile file = LockFile::OpenAt(folder.fd.get(), path, O_RDWR, 0666, false);
    if (!file.replaced.empty() && FirstNoticeOf(file.replaced))
        EventLog::Write(program_invocation_short_name, EventType::Warning, 0, 0,
                        file.replaced + "; a new lock file took its place");
    created = file.created;
    problem = file.problem;
    return std::move(file.fd);
}

}  // namespace

std::filesystem::path NamedMutex::LockFileFor(std::string_view name) { return LockFolder::Path() / fileSafeName(name); }

NamedMutex::NamedMutex(std::string_view name) : name_(name), path_(LockFileFor(name)) {
    if (const LockFolder folder = LockFolder::Open(); !folder.fd.valid())
        throw NamedMutexError("Cannot create the lock folder " + folder.problem);
    std::string problem;
    const FileDescriptor fd = openLockFile(path_, created_, problem);
    if (!fd.valid()) throw NamedMutexError("Cannot open the lock file " + problem);
    if (created_) ::fchmod(fd.get(), 0666);  // any account may open it, as the platform's null ACL allowed
}

NamedMutex::~NamedMutex() = default;

WaitResult NamedMutex::Wait(std::uint32_t timeoutMs, std::stop_token stop) {
    const std::string key = path_.string();
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard lock(tableMutex());
        auto it = table().find(key);
        if (it != table().end() && it->second.owner == self) {
            ++it->second.count;
            return WaitResult::Signaled;
        }
    }

    // The folder may have been cleaned since construction (a fresh /run after boot).
    bool created = false;
    std::string problem;
    FileDescriptor lockFile = openLockFile(path_, created, problem);
    if (!lockFile.valid()) return WaitResult::Failed;
    if (created) ::fchmod(lockFile.get(), 0666);
    const int fd = lockFile.release();

    // Never a blocking flock: the lock folder is open to every account, so any of them
    // may hold a lock file; the wait ends at its time or at once on a stop.
    const auto bound = timeoutMs == Infinite ? std::chrono::milliseconds(-1) : std::chrono::milliseconds(timeoutMs);
    switch (WaitForFlock(fd, bound, stop)) {
        case LockWaitResult::Acquired: break;
        case LockWaitResult::Timeout:
        case LockWaitResult::Stopped:
            ::close(fd);
            return WaitResult::Timeout;
        case LockWaitResult::Failed:
            ::close(fd);
            return WaitResult::Failed;
    }
    const bool abandoned = takeOver(fd);
    {
        std::lock_guard lock(tableMutex());
        table()[key] = Holding{self, 1, fd};
    }
    return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool NamedMutex::Release() {
    const std::string key = path_.string();
    int fd = -1;
    {
        std::lock_guard lock(tableMutex());
        auto it = table().find(key);
        if (it == table().end() || it->second.owner != std::this_thread::get_id()) return false;
        if (--it->second.count > 0) return true;
        fd = it->second.fd;
        // Clear the mark before the lock goes, so the next holder sees a clean release.
        [[maybe_unused]] const int rc = ::ftruncate(fd, 0);
        table().erase(it);
    }
    ::close(fd);
    return true;
}

}  // namespace vexa::platform

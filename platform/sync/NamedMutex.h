#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexa::platform {

// Result of a wait on a named mutex, in the spirit of the platform's wait results.
enum class WaitResult {
    Signaled,   // acquired
    Abandoned,  // acquired; its previous holder process ended while holding it
    Timeout,    // not acquired within the time
    Failed,     // not acquired: the lock file could not be opened or locked
};

// Error of NamedMutex construction (folder or file cannot be made).
class NamedMutexError : public std::runtime_error {
public:
    explicit NamedMutexError(const std::string& message) : std::runtime_error(message) {}
};

// The stand-in for a machine-wide named mutex ("Global\..."): an flock on a lock file
// per name under $VEXA_RUN_DIR/locks (default /run/vexa/locks). The name is made
// file-safe (letters, digits, '_', '-', '.' kept, others become '_'; a changed name
// gets a short hash appended so that different names never share a file); a leading
// "Global\" or "Local\" is dropped first. The service group may write that folder
// (see LockFolder): it has the sticky bit, so a lock file that a process holds is
// removed by no other member; a lock file is never reached through a link nor waited
// on as a FIFO (see LockFile; such a thing is replaced by a new lock file, with one
// warning under the program's name), the folder is never reached through a link, and
// a folder at a lock file's place makes the open fail.
//
// Ownership is per thread, as on the platform: the owning thread may wait again
// (recursion, counted, also through another NamedMutex object of the same name) and
// must release as often as it waited. Other threads of the same process and other
// processes wait. Each first acquisition by a thread opens its own descriptor, which
// the last Release closes; when the holder process dies the kernel drops the lock and
// the next waiter gets WaitResult::Abandoned. (A thread that ends while holding the
// mutex is not detected; its process keeps the lock until it releases or ends.)
class NamedMutex {
public:
    static constexpr std::uint32_t Infinite = 0xFFFFFFFFu;

    // Opens the mutex of that name, creating its lock file when needed; never owned
    // at creation. Throws vexa::platform::NamedMutexError when the lock folder or file
    // cannot be made.
    explicit NamedMutex(std::string_view name);
    ~NamedMutex();  // does not release an acquisition; the holder must Release
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits up to timeoutMs (Infinite: no limit; 0: just try); a stop requested through
    // `stop` ends the wait at once, as a time-out.
    WaitResult Wait(std::uint32_t timeoutMs = Infinite, std::stop_token stop = {});
    // Releases one acquisition of the calling thread; false when it does not own it.
    bool Release();

    const std::string& name() const { return name_; }
    // True when this object created the lock file (the mutex did not exist before).
    bool created() const { return created_; }
    const std::filesystem::path& lockFile() const { return path_; }

    // The lock file that a name maps to (under the current $VEXA_RUN_DIR).
    static std::filesystem::path LockFileFor(std::string_view name);

private:
    std::string name_;
    std::filesystem::path path_;
    bool created_ = false;
};

// Holds a named mutex for a scope: waits in the constructor, releases in the
// destructor when the wait acquired it.
class NamedMutexGuard {
public:
    explicit NamedMutexGuard(NamedMutex& mutex, std::uint32_t timeoutMs = NamedMutex::Infinite)
        : mutex_(mutex), result_(mutex.Wait(timeoutMs)) {}
    ~NamedMutexGuard() {
        if (owns()) mutex_.Release();
    }
    NamedMutexGuard(const NamedMutexGuard&) = delete;
    NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;

    bool owns() const { return result_ == WaitResult::Signaled || result_ == WaitResult::Abandoned; }
    WaitResult result() const { return result_; }

private:
    NamedMutex& mutex_;
    WaitResult result_;
};

}  // namespace vexa::platform

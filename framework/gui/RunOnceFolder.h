#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/core/ServicesException.h"

namespace vexa {

// Raised when the guard's folder or lock file cannot be made or is not safe to use.
class ERunOnceError : public TServicesExceptionClass<ERunOnceError> {
public:
    using TServicesExceptionClass::TServicesExceptionClass;
};

// Where the single-instance guards of this user keep their lock files and sockets:
// $XDG_RUNTIME_DIR/vexa, else /tmp/vexa-<uid>. The folder is created with mode 0700;
// an existing one must be a real folder owned by this user (the /tmp fallback is shared
// with every user), else ERunOnceError. Group and other bits found on our own folder
// are cleared.
std::filesystem::path RunOnceFolder();

// The file name stem of an atom name: atoms compare case-insensitively, so the name is
// upper-cased; characters other than letters, digits, '_' and '-' become '_', and a
// changed or long name gets a hash of the original so two atoms never share files.
std::string RunOnceFileStem(std::string_view aAtomName);

// The local socket of an atom's running window: "<stem>.sock" in aFolder wherever the
// window's server can listen on that path (106 bytes: two fewer than a Unix socket
// address holds), so a window of an earlier build is still found there. A longer path
// cannot be listened on: the socket then lives in the per-user fallback folder
// /tmp/vexa-<uid> (made and checked as RunOnceFolder does), as
// "<stem, at most 40 characters>~<hash of the full path>.sock". The listening window and
// a second start derive the same name; the folder's owner and mode keep other users
// out (never the abstract namespace, which every user shares).
std::filesystem::path RunOnceSocketFile(const std::filesystem::path& aFolder, std::string_view aAtomName);

// An exclusive flock on "<stem>.lock" in the guard folder, held while the object lives
// and owns it. The kernel drops it when the holder dies, so a lock left by a killed
// instance is simply taken.
class RunOnceLock {
public:
    explicit RunOnceLock(const std::filesystem::path& aLockFile);
    ~RunOnceLock();
    RunOnceLock(const RunOnceLock&) = delete;
    RunOnceLock& operator=(const RunOnceLock&) = delete;

    // Tries to take the lock without waiting; true when this object holds it.
    bool TryAcquire();
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
};

}  // namespace vexa

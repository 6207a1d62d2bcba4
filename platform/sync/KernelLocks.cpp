#include "platform/sync/KernelLocks.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/service/FileDescriptor.h"

namespace vexa::platform {

namespace {

std::string readLockList() {
    std::string text;
    const FileDescriptor fd(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// "MAJ:MIN:INODE" as the kernel prints it: the device numbers in hex, the inode decimal.
bool namesFile(const std::string& field, dev_t device, ino_t inode) {
    const auto first = field.find(':');
    const auto second = field.find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long maj = std::strtoul(field.c_str(), &end, 16);
    if (end != field.c_str() + first) return false;
    const unsigned long min = std::strtoul(field.c_str() + first + 1, &end, 16);
    if (end != field.c_str() + second) return false;
    const unsigned long long ino = std::strtoull(field.c_str() + second + 1, &end, 10);
    if (*end != '\0') return false;
    return maj == ::major(device) && min == ::minor(device) && ino == static_cast<unsigned long long>(inode);
}

}  // namespace

std::optional<FlockHolding> ExclusiveFlockOn(dev_t device, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream lines(readLockList());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, file;
        if (!(words >> number >> kind >> advisory >> access >> pid >> file)) continue;
        if (kind != "FLOCK" || access != "WRITE" || !namesFile(file, device, inode)) continue;
        FlockHolding holding;
        char* end = nullptr;
        const long n = std::strtol(pid.c_str(), &end, 10);
        if (*end == '\0' && n > 0) holding.pid = static_cast<std::uint32_t>(n);
        return holding;
    }
    return std::nullopt;
}

}  // namespace vexa::platform

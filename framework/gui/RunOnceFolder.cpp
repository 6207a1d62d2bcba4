#include "framework/gui/RunOnceFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vexa {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// Makes the folder (mode 0700) when missing and checks that it is ours and private.
void ensurePrivateFolder(const std::filesystem::path& aFolder) {
    if (::mkdir(aFolder.c_str(), 0700) != 0 && errno != EEXIST)
        ERunOnceError::RaiseException("Cannot create the folder %s: %s", {aFolder.string(), errnoText(errno)});
    struct stat st;
    if (::lstat(aFolder.c_str(), &st) != 0)
        ERunOnceError::RaiseException("Cannot read the folder %s: %s", {aFolder.string(), errnoText(errno)});
    if (!S_ISDIR(st.st_mode))
        ERunOnceError::RaiseException("%s is not a folder", {aFolder.string()});
    if (st.st_uid != ::geteuid())
        ERunOnceError::RaiseException("The folder %s belongs to another user", {aFolder.string()});
    if ((st.st_mode & 077) != 0 && ::chmod(aFolder.c_str(), 0700) != 0)
        ERunOnceError::RaiseException("Cannot make the folder %s private: %s", {aFolder.string(), errnoText(errno)});
}

// FNV-1a over the text, as hex digits. The 32-bit form names the files of an atom; the
// 64-bit form names a fallback socket, which stands for a whole path, and every long
// runtime folder of the user shares the one fallback folder.
template <typename Word, Word kOffset, Word kPrime>
std::string fnvHex(std::string_view aText) {
    Word h = kOffset;
    for (unsigned char c : aText) {
        h ^= c;
        h *= kPrime;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(sizeof(Word) * 2, '0');
    for (std::size_t i = out.size(); i-- > 0; h >>= 4) out[i] = digits[h & 0xF];
    return out;
}

std::string fnv32Hex(std::string_view aText) { return fnvHex<std::uint32_t, 2166136261u, 16777619u>(aText); }

std::string fnv64Hex(std::string_view aText) {
    return fnvHex<std::uint64_t, 14695981039346656037ull, 1099511628211ull>(aText);
}

// The longest socket path the window's server can listen on. Qt's local server keeps
// room for two bytes beyond the path in sun_path (the leading and the trailing NUL of an
// abstract name) and refuses anything longer, though the kernel would take one byte more.
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 2;

std::filesystem::path fallbackFolder() {
    return std::filesystem::path("/tmp") / ("vexa-" + std::to_string(::geteuid()));
}

}  // namespace

std::filesystem::path RunOnceSocketFile(const std::filesystem::path& aFolder, std::string_view aAtomName) {
    const std::string stem = RunOnceFileStem(aAtomName);
    const std::filesystem::path natural = aFolder / (stem + ".sock");
    if (natural.native().size() <= kLongestSocketPath) return natural;
    const std::filesystem::path folder = fallbackFolder();
    ensurePrivateFolder(folder);
    return folder / (stem.substr(0, 40) + "~" + fnv64Hex(natural.native()) + ".sock");
}

std::filesystem::path RunOnceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder;
    if (runtime != nullptr && runtime[0] == '/') {
        folder = std::filesystem::path(runtime) / "vexa";
    } else {
        folder = fallbackFolder();
    }
    ensurePrivateFolder(folder);
    return folder;
}

std::string RunOnceFileStem(std::string_view aAtomName) {
    std::string stem;
    bool changed = aAtomName.empty() || aAtomName.size() > 64;
    for (char c : aAtomName.substr(0, 64)) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!keep) changed = true;
        stem.push_back(keep ? c : '_');
    }
    if (changed) {
        std::string upper(aAtomName);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        stem += "~" + fnv32Hex(upper);
    }
    return stem;
}

RunOnceLock::RunOnceLock(const std::filesystem::path& aLockFile) : file_(aLockFile) {}

RunOnceLock::~RunOnceLock() { Release(); }

bool RunOnceLock::TryAcquire() {
    if (fd_ >= 0) return true;
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) ERunOnceError::RaiseException("Cannot open the lock file %s: %s", {file_.string(), errnoText(errno)});
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void RunOnceLock::Release() {
    // The file stays: unlinking it would let a third start lock a new file while a
    // second still waits on the old one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace vexa

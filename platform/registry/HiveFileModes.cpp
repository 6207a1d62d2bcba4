#include "platform/registry/HiveFileModes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/registry/RegistryException.h"

namespace vexa::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void cannotCreate(const std::string& file, const std::string& what, int error) {
    throw ERegistryHiveException(file, "Registry hive file '" + file + "' cannot be created: " + what + ": " +
                                           std::strerror(error));
}

}  // namespace

HiveModes hiveModes(HiveAccessScheme scheme) {
    return scheme == HiveAccessScheme::Private ? HiveModes{0700, 0600} : HiveModes{02770, 0660};
}

void createHiveFile(const std::string& file, HiveAccessScheme scheme) {
    const HiveModes modes = hiveModes(scheme);
    // The missing folders, outermost first; each gets its mode by chmod, as mkdir's is
    // cut by the umask (and never carries the setgid bit reliably).
    std::vector<fs::path> missing;
    for (fs::path dir = fs::path(file).parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0) break;
        missing.push_back(dir);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), modes.folder & 0777) != 0) {
            if (errno == EEXIST) continue;  // made by another process meanwhile
            cannotCreate(file, "folder '" + it->string() + "'", errno);
        }
        if (::chmod(it->c_str(), modes.folder) != 0) cannotCreate(file, "folder '" + it->string() + "'", errno);
    }
    // An empty file is an empty database: SQLite takes it as it is, with this mode.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modes.file);
    if (fd < 0) {
        if (errno == EEXIST) return;
        cannotCreate(file, "open", errno);
    }
    const int chmodResult = ::fchmod(fd, modes.file);
    const int chmodError = errno;
    ::close(fd);
    if (chmodResult != 0) cannotCreate(file, "chmod", chmodError);
}

void restrictHiveFileModes(const std::string& file, HiveAccessScheme scheme) {
    const mode_t wanted = hiveModes(scheme).file;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string name = file + suffix;
        // The hive's folder is group-writable: a link planted at a side file's name must not
        // make us change the mode of whatever it points to, and a FIFO there must not hold
        // the open. So the file is opened without following or waiting and changed through
        // its descriptor, only when it is a regular file.
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~wanted) != 0) {
            // EPERM for anyone but the owner: the owner's next write mends it.
            (void)::fchmod(fd, wanted);
        }
        ::close(fd);
    }
}

}  // namespace vexa::platform

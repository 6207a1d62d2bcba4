#include "platform/registry/HiveFileModes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/registry/RegistryException.h"
#include "platform/service/FileDescriptor.h"

namespace vexa::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void cannotCreate(const std::string& file, const std::string& what, int error) {
    throw ERegistryHiveException(file, "Registry hive file '" + file + "' cannot be created: " + what + ": " +
                                           std::strerror(error));
}

// Gives the file or folder at `name` the mode `change` makes of its current one, only
// when it is of `type` (S_IFREG, S_IFDIR). Nothing is followed: a link planted at the name
// is left as it is, and so is a FIFO (never opened, so never waited on).
//
// The object is reached by an O_PATH descriptor and changed through its /proc name. A
// descriptor opened for reading or writing would not do: closing it drops every POSIX
// lock this process holds on the file, and a hive's files carry SQLite's locks of every
// connection of this process (another process would then take the hive for unused and
// rebuild its -shm under them). An O_PATH descriptor takes no part in those locks.
// Returns 0, or the errno of the failure (ENOENT: nothing there; EPERM: not the owner).
int changeMode(const std::string& name, mode_t type, const std::function<mode_t(mode_t)>& change) {
    const FileDescriptor fd(::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if ((st.st_mode & S_IFMT) != type) return EINVAL;
    const mode_t wanted = change(st.st_mode & 07777);
    if (wanted == (st.st_mode & 07777)) return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    return ::chmod(self.c_str(), wanted) == 0 ? 0 : errno;
}

}  // namespace

bool hiveFileExists(const std::string& file, struct stat& st) {
    if (::stat(file.c_str(), &st) == 0) return true;
    if (errno != EACCES) return false;
    // The outermost folder this user may not pass (the file's own one when the refusal
    // comes from elsewhere, e.g. a security module).
    fs::path refused = fs::path(file).parent_path();
    fs::path walked;
    for (const fs::path& part : fs::path(file).parent_path()) {
        walked /= part;
        if (::faccessat(AT_FDCWD, walked.c_str(), X_OK, AT_EACCESS) != 0) {
            refused = walked;
            break;
        }
    }
    throw ERegistryHiveException(file, "Registry hive file '" + file + "' cannot be read by this user: the folder '" +
                                           refused.string() + "' may not be entered");
}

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
        if (const int error = changeMode(*it, S_IFDIR, [&](mode_t) { return modes.folder; }); error != 0)
            cannotCreate(file, "folder '" + it->string() + "'", error);
    }
    // An empty file is an empty database: SQLite takes it as it is, with this mode. It is
    // made without opening it (see changeMode: another thread of this process may open the
    // new hive at once).
    if (::mknod(file.c_str(), S_IFREG | (modes.file & 0777), 0) != 0) {
        if (errno == EEXIST) return;
        cannotCreate(file, "create", errno);
    }
    if (const int error = changeMode(file, S_IFREG, [&](mode_t) { return modes.file; }); error != 0)
        cannotCreate(file, "chmod", error);
}

void restrictHiveFileModes(const std::string& file, HiveAccessScheme scheme) {
    const mode_t wanted = hiveModes(scheme).file;
    // The hive's folder is group-writable: a link planted at a side file's name must not
    // make us change the mode of whatever it points to, and a FIFO there must not hold us.
    // Anyone but the owner gets EPERM and leaves the files as they are: the owner's next
    // write mends them.
    for (const char* suffix : {"", "-wal", "-shm"})
        (void)changeMode(file + suffix, S_IFREG, [&](mode_t mode) { return (mode & ~wanted) != 0 ? wanted : mode; });
}

}  // namespace vexa::platform

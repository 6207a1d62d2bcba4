#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/service/FileDescriptor.h"

namespace vexa::platform {

// A lock file opened (made when missing) in a folder that others may write: the run
// folder and its locks/ folder belong to the service group. Nothing found at the path
// is followed or waited on: a link, a FIFO, a socket or any other non-regular file is
// removed and a new regular file made in its place (`replaced` says what was there).
// A folder is never removed: with `folderServes` the folder itself is opened and
// carries the lock (a folder's descriptor takes an flock like a file's), else the open
// fails and `problem` says why. The file is opened within the folder as first opened,
// so a folder swapped meanwhile does not redirect it; with `folderNoFollow` the folder
// itself is never reached through a link (the locks/ folder, which the group may
// replace; the run folder is configured and may well be a link).
struct LockFile {
    FileDescriptor fd;
    bool created = false;  // made by this open
    std::string replaced;  // "<path> was a FIFO", ...; empty when nothing was in the way
    std::string folder;    // "<path> is a folder" when the folder itself carries the lock
    std::string problem;   // why there is no descriptor

    // `access` is O_RDONLY or O_RDWR; `mode` as for open(2) (the umask applies).
    static LockFile Open(const std::filesystem::path& path, int access, mode_t mode, bool folderServes,
                         bool folderNoFollow = false);
    // The same within the folder `dir` holds open; `path` names the file (its last part
    // is opened in `dir`, the whole is told in the texts).
    static LockFile OpenAt(int dir, const std::filesystem::path& path, int access, mode_t mode, bool folderServes);
};

}  // namespace vexa::platform

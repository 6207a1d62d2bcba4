#pragma once
#include <filesystem>
#include <string>

#include "platform/service/FileDescriptor.h"

namespace vexa::platform {

// The folder of the lock files, $VEXA_RUN_DIR/locks (default /run/vexa/locks): the
// services' status and lifetime locks and the named mutexes. The run folder belongs to
// the service group, whose members rename status files over each other's; this folder
// has the sticky bit as well, so that only a lock file's owner (or the folder's) removes
// it and a lock that a process holds stays the file that every taker opens.
//
// Made by the units at boot, else by the first program that needs it: as open as the
// run folder, with the sticky bit; made by root, it is given to the run folder's owner
// and group. A folder of this user without the bit (made by an earlier version) gets
// it; one of another user without it is used as it is, told once as a warning. Anything
// else at its place (a file, a FIFO, a link, never followed) is moved aside to
// "locks.moved-XXXXXX" in the run folder, with one warning, and the folder made.
struct LockFolder {
    FileDescriptor fd;    // the folder, opened without following a link
    std::string problem;  // why there is none

    static std::filesystem::path Path();
    static LockFolder Open();
};

}  // namespace vexa::platform

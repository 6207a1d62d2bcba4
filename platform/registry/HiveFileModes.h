#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vexa::platform {

// Who may use a hive's folder and files. The machine hive holds the accounts' stored
// secrets: the service user and the administrators' group read and write it, others
// nothing (folder 02770: setgid, so every file made in it keeps the folder's group;
// files 0660). The user hive belongs to its user alone (0700 / 0600). The modes are set
// whatever the process's umask.
enum class HiveAccessScheme { SharedWithGroup, Private };

struct HiveModes {
    mode_t folder;
    mode_t file;
};
HiveModes hiveModes(HiveAccessScheme scheme);

// Whether the hive file is there (its status in `st`). A folder on its way that this user
// may not enter raises ERegistryHiveException: the hive "cannot be read by this user",
// naming that folder (never "missing", which would send the user to look for a key).
bool hiveFileExists(const std::string& file, struct stat& st);

// Creates the hive's missing folders with the scheme's folder mode (existing folders
// are left as they are) and the empty hive file with the file mode; an existing file is
// left alone. Raises ERegistryHiveException naming the file when either cannot be made.
void createHiveFile(const std::string& file, HiveAccessScheme scheme);

// Takes from the hive file and its "-wal" and "-shm" files every right beyond the
// scheme's file mode (a hive made by an older version, or under another umask). Only
// the owner (or root) can do that; for anyone else the files stay as they are.
void restrictHiveFileModes(const std::string& file, HiveAccessScheme scheme);

}  // namespace vexa::platform

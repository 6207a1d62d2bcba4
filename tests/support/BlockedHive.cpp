/*
 * Asks a read-only Registry for the hive's path, adds .blocked to the names of the file and its
 * -wal and -shm companions, then creates a directory at that path.
 */
#include "tests/support/BlockedHive.h"

#include <filesystem>
#include <string>

namespace vexa::test {

void BlockHive(platform::RootKey aRoot) {
    namespace fs = std::filesystem;
    const fs::path hive = platform::Registry(aRoot, platform::RegAccess::ReadOnly).HiveFile();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path file = hive.string() + suffix;
        if (fs::exists(file)) fs::rename(file, file.string() + ".blocked");
    }
    fs::create_directories(hive);
}

}  // namespace vexa::test

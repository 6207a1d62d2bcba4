// SQLite's locks on a hive are POSIX locks of the whole process: whatever our own code
// does with a hive's files beside SQLite must never drop those of a connection in use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/support/Sandbox.h"

using namespace vexa::platform;
namespace fs = std::filesystem;

namespace {

struct HeldLock {
    std::string file;  // the hive's file it is on
    std::string type;  // READ or WRITE
    unsigned long long first = 0;
    unsigned long long last = 0;
};

// The POSIX locks this process holds on these files, as the kernel lists them.
std::vector<HeldLock> locksHeld(const std::vector<std::string>& files) {
    std::vector<std::pair<ino_t, std::string>> inodes;
    for (const std::string& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) inodes.emplace_back(st.st_ino, file);
    }
    std::vector<HeldLock> held;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: POSIX  ADVISORY  READ 1234 08:01:5678 128 128"; a waiter's line has "->".
        std::istringstream fields(line);
        std::string id, kind, mode, type, pid, device, first, last;
        if (!(fields >> id >> kind) || kind == "->" || !(fields >> mode >> type >> pid >> device >> first >> last))
            continue;
        if (kind != "POSIX" || pid != std::to_string(::getpid())) continue;
        const ino_t inode = std::stoull(device.substr(device.rfind(':') + 1));
        for (const auto& [ino, file] : inodes)
            if (ino == inode)
                held.push_back({file, type, std::stoull(first),
                                last == "EOF" ? std::numeric_limits<unsigned long long>::max() : std::stoull(last)});
    }
    return held;
}

bool stillHeld(const HeldLock& lock, const std::vector<HeldLock>& now) {
    for (const HeldLock& l : now)
        if (l.file == lock.file && l.type == lock.type && l.first <= lock.first && l.last >= lock.last) return true;
    return false;
}

}  // namespace

// A reader of this process holds its read transaction open while another thread opens its
// own connection for writing to a hive whose files others may read (so their modes are
// narrowed then) and writes: every lock held before is held after, and the reader's
// snapshot and the write are both as they should be.
TEST(HiveLocks, AnotherConnectionOpenedForWritingLeavesThisProcessesLocksInPlace) {
    vexa::test::Sandbox sandbox;
    const std::string hive = (sandbox.registryDir() / "machine.db").string();
    const std::vector<std::string> files = {hive, hive + "-wal", hive + "-shm"};
    {
        Registry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Probe", true));
        reg.WriteString("Value", "before");
    }
    for (const std::string& file : files) fs::permissions(file, fs::perms(0644));

    Registry reader(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    reader.transaction([&] {
        ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Probe"));
        ASSERT_EQ(reader.ReadString("Value"), "before");
        const std::vector<HeldLock> before = locksHeld(files);
        bool onShm = false;
        for (const HeldLock& lock : before) onShm = onShm || lock.file == hive + "-shm";
        ASSERT_TRUE(onShm) << "the reader holds no lock on the -shm: nothing to check";

        std::thread([] {
            Registry writer(HKEY_LOCAL_MACHINE);
            ASSERT_TRUE(writer.OpenKey("\\Software\\Probe", true));
            writer.WriteString("Value", "after");
        }).join();

        const std::vector<HeldLock> after = locksHeld(files);
        for (const HeldLock& lock : before)
            EXPECT_TRUE(stillHeld(lock, after))
                << lock.type << " lock on " << lock.file << " bytes " << lock.first << "-" << lock.last << " dropped";
        EXPECT_EQ(reader.ReadString("Value"), "before");
    });
    for (const std::string& file : files)
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0660)) << file << ": the modes were narrowed meanwhile";
    Registry again(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    ASSERT_TRUE(again.OpenKeyReadOnly("\\Software\\Probe"));
    EXPECT_EQ(again.ReadString("Value"), "after");
}

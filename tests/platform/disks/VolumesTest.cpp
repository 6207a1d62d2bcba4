#include <gtest/gtest.h>

#include "platform/disks/Volumes.h"
#include "tests/support/TempDir.h"

namespace vexa::platform {
namespace {

TEST(Volumes, ParsesMountInfoWithOptionalFieldsAndEscapes) {
    const std::string text =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "30 22 0:26 / /mnt/my\\040disk rw master:3 unbindable - vfat /dev/sdb\\0401 rw\n"
        "41 22 0:40 / /tmp rw - tmpfs tmpfs rw\n"
        "broken line\n";
    const auto v = parseMountInfo(text);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].mountPoint, "/");
    EXPECT_EQ(v[0].fsType, "ext4");
    EXPECT_EQ(v[0].source, "/dev/sda2");
    EXPECT_EQ(v[0].deviceNumber, "8:2");
    EXPECT_EQ(v[1].mountPoint, "/mnt/my disk");
    EXPECT_EQ(v[1].fsType, "vfat");
    EXPECT_EQ(v[1].source, "/dev/sdb 1");
    EXPECT_EQ(v[2].fsType, "tmpfs");
}

TEST(Volumes, TheHoldingMountIsTheLongestComponentPrefix) {
    VolumeCatalog catalog;
    ASSERT_FALSE(catalog.Volumes().empty());
    const auto proc = catalog.VolumeOfPath("/proc/self/../1/status");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->mountPoint, "/proc");
    // "/procfoo" is not below "/proc".
    const auto other = catalog.VolumeOfPath("/procfoo/x");
    ASSERT_TRUE(other);
    EXPECT_NE(other->mountPoint, "/proc");
    EXPECT_TRUE(catalog.VolumeByMountPoint("/proc/"));
    EXPECT_FALSE(catalog.VolumeByMountPoint(""));
}

TEST(Volumes, DiskSpaceOfThisMachine) {
    test::TempDir dir;
    DiskSpace s;
    ASSERT_TRUE(queryDiskSpace(dir.path().string(), s));
    EXPECT_GT(s.total, 0u);
    EXPECT_LE(s.freeToCaller, s.totalFree);
    EXPECT_LE(s.totalFree, s.total);
    EXPECT_FALSE(queryDiskSpace((dir / "missing").string(), s));
    EXPECT_FALSE(queryDiskSpace("", s));
    // The holder of the folder reports the same file system.
    const auto volume = volumeOfPath(dir.path().string());
    ASSERT_TRUE(volume);
    DiskSpace m;
    ASSERT_TRUE(queryDiskSpace(volume->mountPoint, m));
    EXPECT_EQ(m.total, s.total);
}

}  // namespace
}  // namespace vexa::platform

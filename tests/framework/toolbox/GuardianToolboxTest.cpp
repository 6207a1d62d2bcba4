#include <gtest/gtest.h>

#include "framework/toolbox/GuardianToolbox.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

TEST(GuardianToolbox, FailedQueriesGiveTheLowestValue) {
    test::TempDir dir;
    const std::string missing = (dir / "no" / "such" / "drive").string();
    EXPECT_EQ(TGuardianToolbox::GetFreeDiskSpace(missing), INT64_MIN);
    EXPECT_EQ(TGuardianToolbox::GetTotalDiskSpace(missing), INT64_MIN);
    EXPECT_EQ(TGuardianToolbox::FileSize(missing), INT64_MIN);
    EXPECT_FALSE(TGuardianToolbox::CheckMinimalDiskSpace(missing, 0));
    EXPECT_TRUE(TGuardianToolbox::CheckMinimalDiskSpace(missing, INT64_MIN));  // signed comparison
    // Unlike the full tool box there is no fallback to the folder or the volume.
    std::uint64_t free = 0, total = 0;
    EXPECT_TRUE(TToolbox::VolumeFreeDiskSpace(missing, free, total));

    const std::string here = dir.path().string();
    EXPECT_GT(TGuardianToolbox::GetTotalDiskSpace(here), 0);
    EXPECT_TRUE(TGuardianToolbox::CheckMinimalDiskSpace(here, 0));
    test::writeFile(dir / "f", "abc");
    EXPECT_EQ(TGuardianToolbox::FileSize((dir / "f").string()), 3);
}

}  // namespace
}  // namespace vexa

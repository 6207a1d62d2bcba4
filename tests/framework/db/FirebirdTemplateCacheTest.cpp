// The schema template shared by the test processes: ctest starts many of them at once,
// and all may find no template and make one at the same moment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

TEST(FirebirdTemplateCache, ProcessesMakingItAtOnceAllGetACompleteDatabase) {
    test::TempDir dir("vexa-fbcache");
    const auto cache = dir.path() / "cache";
    const test::ScopedEnvironment cacheDir("VEXA_TEST_CACHE_DIR", cache.string());
    // Each child opens a copy of the template and runs a statement on it.
    auto run = [&](int n) {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/proc/self/exe", "--gtest_filter=IBDatabaseTest.NullReadsAsThePlatformGaveIt"},
            (dir.path() / ("child" + std::to_string(n) + ".log")).string());
    };
    std::vector<std::unique_ptr<test::ChildProcess>> children;
    for (int i = 0; i < 4; ++i) children.push_back(run(i));
    auto passed = [&](int n) {
        const std::string log = test::readFile(dir.path() / ("child" + std::to_string(n) + ".log"));
        EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    };
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(children[i]->wait(std::chrono::seconds(60)), 0);
        passed(static_cast<int>(i));
    }

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(cache)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << "staged copies left behind";
    EXPECT_EQ(files[0].extension(), ".fdb");

    // A later process takes the template as it is.
    struct stat before{}, after{};
    ASSERT_EQ(::stat(files[0].c_str(), &before), 0);
    EXPECT_EQ(run(4)->wait(std::chrono::seconds(60)), 0);
    passed(4);
    ASSERT_EQ(::stat(files[0].c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
}  // namespace vexa

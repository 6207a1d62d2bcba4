#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/toolbox/Toolbox.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::string str(const fs::path& p) { return p.string(); }

TEST(ToolboxShell, OptionMasks) {
    EXPECT_EQ(TToolbox::StandardShellOptions().Mask(), 591u);
    EXPECT_EQ(TToolbox::RemoveDirectoryShellOptions().Mask(), 580u);
}

TEST(ToolboxShell, CopyIntoMissingFoldersReportsProgress) {
    TempDir dir;
    writeFile(dir / "in/a.bin", std::string(3 << 20, 'a'));
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    ASSERT_TRUE(TToolbox::SHCopyFile(str(dir / "in/a.bin"), str(dir / "x/y/z/"),
                                     [&](std::int64_t max, std::int64_t pos) { reports.emplace_back(max, pos); }));
    EXPECT_EQ(readFile(dir / "x/y/z/a.bin").size(), std::size_t(3 << 20));
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].second, 0);
        EXPECT_LE(reports[i].second, reports[i].first);
        if (i > 0) {
            EXPECT_GE(reports[i].second, reports[i - 1].second);
        }
    }
    EXPECT_EQ(reports.back().second, reports.back().first);
}

TEST(ToolboxShell, AFileInTheWayGivesTheExactErrorText) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    writeFile(dir / "blocker", "b");
    EXPECT_FALSE(TToolbox::SHCopyFile(str(dir / "a.txt"), str(dir / "blocker/sub/")));
    try {
        TToolbox::SHCopyFile(str(dir / "a.txt"), str(dir / "blocker/sub/"), {}, true);
        FAIL() << "no exception";
    } catch (const EToolboxException& e) {
        EXPECT_STREQ(e.what(), "SHCopyFile failure. Not a directory (x80070014)");
    }
    try {
        TToolbox::SHCreateDirectory(str(dir / "blocker/new"), {}, true);
        FAIL() << "no exception";
    } catch (const EToolboxException& e) {
        EXPECT_STREQ(e.what(), "SHCreateDirectory failure. Not a directory (x80070014)");
    }
    try {
        TToolbox::SHMoveFile(str(dir / "gone.txt"), str(dir / "out/"), {}, true);
        FAIL() << "no exception";
    } catch (const EToolboxException& e) {
        EXPECT_STREQ(e.what(), "SHMoveFile failure. No such file or directory (x80070002)");
    }
}

TEST(ToolboxShell, MembersDoTheirOperation) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    ASSERT_TRUE(TToolbox::SHCreateDirectory(str(dir / "made/deep")));
    EXPECT_TRUE(fs::is_directory(dir / "made/deep"));
    ASSERT_TRUE(TToolbox::SHMoveFile(str(dir / "a.txt"), str(dir / "made/deep/")));
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    ASSERT_TRUE(TToolbox::SHRenameFile(str(dir / "made/deep/a.txt"), "b.txt"));
    EXPECT_EQ(readFile(dir / "made/deep/b.txt"), "a");
    writeFile(dir / "made/sub/c.txt", "c");
    ASSERT_TRUE(TToolbox::SHDelete(str(dir / "made/*")));  // files only: both folders stay
    EXPECT_TRUE(fs::exists(dir / "made/sub/c.txt"));
    ASSERT_TRUE(TToolbox::SHDelete(str(dir / "made/deep/b.txt")));
    EXPECT_FALSE(fs::exists(dir / "made/deep/b.txt"));
    ASSERT_TRUE(TToolbox::SHRemoveDirectory(str(dir / "made/")));
    EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST(ToolboxShell, RemovingAMissingFolderIsFalseAndQuiet) {
    TempDir dir;
    writeFile(dir / "file", "f");
    bool called = false;
    const auto proc = [&](std::int64_t, std::int64_t) { called = true; };
    EXPECT_FALSE(TToolbox::SHRemoveDirectory(str(dir / "missing"), proc, true));
    EXPECT_FALSE(TToolbox::SHRemoveDirectory(str(dir / "file"), proc, true));
    EXPECT_FALSE(called);
    EXPECT_TRUE(fs::exists(dir / "file"));
}

TEST(ToolboxShell, ARaisingProgressProcedure) {
    TempDir dir;
    writeFile(dir / "a.txt", "a");
    const auto raise = [](std::int64_t, std::int64_t) { throw std::runtime_error("stop"); };
    // A copy swallows it: cancelled, false, nothing written.
    EXPECT_FALSE(TToolbox::SHCopyFile(str(dir / "a.txt"), str(dir / "out/"), raise));
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
    // A move passes it on and keeps the source.
    EXPECT_THROW(TToolbox::SHMoveFile(str(dir / "a.txt"), str(dir / "out/"), raise), std::runtime_error);
    EXPECT_EQ(readFile(dir / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
}

TEST(ToolboxShell, AsynchronousMembersRunProgressInTheCallingThread) {
    TempDir dir;
    writeFile(dir / "a.bin", std::string(2 << 20, 'a'));
    const auto caller = std::this_thread::get_id();
    int calls = 0;
    bool otherThread = false;
    ASSERT_TRUE(TToolbox::AsyncSHCopyFile(str(dir / "a.bin"), str(dir / "out/"), [&](std::int64_t, std::int64_t) {
        ++calls;
        otherThread |= std::this_thread::get_id() != caller;
    }));
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(otherThread);
    EXPECT_EQ(readFile(dir / "out/a.bin").size(), std::size_t(2 << 20));

    // A raising progress procedure gives false, but the operation goes on.
    EXPECT_FALSE(TToolbox::AsyncSHMoveFile(str(dir / "out/a.bin"), str(dir / "moved/"),
                                           [](std::int64_t, std::int64_t) { throw std::runtime_error("x"); }));
    EXPECT_TRUE(fs::exists(dir / "moved/a.bin"));
    EXPECT_FALSE(fs::exists(dir / "out/a.bin"));
}

TEST(ToolboxShell, AsynchronousMembersNeverRaise) {
    TempDir dir;
    writeFile(dir / "blocker", "b");
    writeFile(dir / "a.txt", "a");
    EXPECT_FALSE(TToolbox::AsyncSHCopyFile(str(dir / "a.txt"), str(dir / "blocker/x/"), {}, true));
    EXPECT_FALSE(TToolbox::AsyncSHCopyFile(str(dir / "a.txt"), str(dir / "blocker/x/"), TToolbox::StandardShellOptions(),
                                           {}, true));
    EXPECT_FALSE(TToolbox::AsyncSHRenameFile(str(dir / "gone"), "x", {}, true));
    EXPECT_TRUE(TToolbox::AsyncSHDelete(str(dir / "blocker/x"), {}, true));  // nothing there: nothing to do
    EXPECT_TRUE(fs::exists(dir / "blocker"));
    EXPECT_FALSE(TToolbox::AsyncSHCreateDirectory(str(dir / "blocker/x"), {}, true));
    EXPECT_FALSE(TToolbox::AsyncSHRemoveDirectory(str(dir / "missing"), {}, true));
    EXPECT_TRUE(TToolbox::AsyncSHCreateDirectory(str(dir / "made"), {}, true));
    EXPECT_TRUE(TToolbox::AsyncSHRemoveDirectory(str(dir / "made"), {}, true));
    EXPECT_FALSE(fs::exists(dir / "made"));
}

}  // namespace
}  // namespace vexa

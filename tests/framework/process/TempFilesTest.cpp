#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/process/TempFiles.h"
#include "framework/process/TempFolders.h"
#include "tests/framework/process/ProcessSandbox.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// "TMP", four upper-case hexadecimal digits, then exactly the extension.
bool isTempName(const std::string& name, const std::string& ext) {
    if (name.size() != 7 + ext.size() || name.compare(0, 3, "TMP") != 0 || name.compare(7, ext.size(), ext) != 0)
        return false;
    for (std::size_t i = 3; i < 7; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F')) return false;
    return true;
}

mode_t modeOf(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
}

TEST(TempFilesTest, CreateTempFileMakesAnExistingPrivateFile) {
    test::ProcessSandbox sandbox;
    ProcessProcsInitialization();
    for (const std::string ext : {".vexatmp", ".tmp", ""}) {
        const std::string file = CreateTempFile(ext, false, false);
        EXPECT_TRUE(isTempName(fs::path(file).filename().string(), ext)) << file;
        EXPECT_EQ(fs::path(file).parent_path(), sandbox.tempDir());
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(modeOf(file), 0600u);
    }
}

TEST(TempFilesTest, RenameNeverReplacesAnExistingFile) {
    test::ProcessSandbox sandbox;
    const fs::path dir = sandbox.tempDir();
    test::writeFile(dir / "TMP1A2B.tmp", "");
    test::writeFile(dir / "TMP1A2B.vexatmp", "keep me");
    EXPECT_EQ(detail::RenameNewTempFile((dir / "TMP1A2B.tmp").string(), ".vexatmp"),
              (dir / "TMP1A2B_2.vexatmp").string());
    EXPECT_EQ(test::readFile(dir / "TMP1A2B.vexatmp"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "TMP1A2B.tmp"));

    // Every name taken: the file keeps its name and nothing is overwritten.
    test::writeFile(dir / "TMP0001.tmp", "");
    test::writeFile(dir / "TMP0001.x", "first");
    for (int i = 2; i <= 501; ++i) test::writeFile(dir / ("TMP0001_" + std::to_string(i) + ".x"), "other");
    EXPECT_EQ(detail::RenameNewTempFile((dir / "TMP0001.tmp").string(), ".x"), "");
    EXPECT_TRUE(fs::exists(dir / "TMP0001.tmp"));
    EXPECT_EQ(test::readFile(dir / "TMP0001.x"), "first");
}

TEST(TempFilesTest, CreateTempFileRaisesWhenTheFolderCannotTakeAFile) {
    test::ProcessSandbox sandbox;
    const fs::path blocker = sandbox.root() / "blocker";
    test::writeFile(blocker, "a file, not a folder");
    ::setenv("TMP", (blocker / "sub").c_str(), 1);
    ProcessProcsInitialization();
    EXPECT_THROW(CreateTempFile(".vexatmp", false, false), Exception);
}

TEST(TempFilesTest, DoDeleteRemovesOnlyOldEnoughFiles) {
    test::ProcessSandbox sandbox;
    ProcessProcsInitialization();
    const std::string old = CreateTempFile(".old", true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string young = CreateTempFile(".young", true, false);
    TFileTemp_AutoDelete::AddTempFile((sandbox.tempDir() / "missing").string());  // ignored

    // Old enough is 1 s: the young file stays young even if a loaded machine holds this
    // thread up for most of a second.
    TFileTemp_AutoDelete::DoDelete(1000);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    auto items = TFileTemp_AutoDelete::Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].FileName, young);

    TFileTemp_AutoDelete::DoDelete(0);
    EXPECT_FALSE(fs::exists(young));
    EXPECT_TRUE(TFileTemp_AutoDelete::Items().empty());
}

TEST(TempFilesTest, DoDeleteRemovesOnlyTheFileRegisteredNeverOneInItsPlace) {
    test::ProcessSandbox sandbox;
    ProcessProcsInitialization();
    const fs::path folder = sandbox.tempDir() / "work", outside = sandbox.tempDir() / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    const auto make = [](const fs::path& file) { std::ofstream(file) << "x"; };
    for (const char* name : {"a.tmp", "b.tmp"}) {
        make(folder / name);
        make(outside / name);
        TFileTemp_AutoDelete::AddTempFile((folder / name).string());
    }
    // The folder on the way swapped for a link to another folder holding the same names.
    fs::rename(folder, sandbox.tempDir() / "work.away");
    fs::create_directory_symlink(outside, folder);
    TFileTemp_AutoDelete::DoDelete(0);
    EXPECT_TRUE(fs::exists(outside / "a.tmp"));
    EXPECT_TRUE(fs::exists(outside / "b.tmp"));
    EXPECT_TRUE(TFileTemp_AutoDelete::Items().empty());  // the registered files are no longer there
}

TEST(TempFilesTest, RegisteredFilesGoWhenTheProcessEnds) {
    test::ProcessSandbox sandbox;
    const fs::path dir = sandbox.tempDir();
    EXPECT_EXIT(
        {
            ProcessProcsInitialization();
            CreateTempFile(".auto", true, false);
            CreateTempFile(".auto", true, false);
            std::exit(fs::is_empty(dir) ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace vexa

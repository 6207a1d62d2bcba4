#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "framework/process/Environment.h"
#include "framework/process/FileVersionNumbers.h"
#include "framework/process/TempFolders.h"
#include "tests/support/Sandbox.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// Keeps the variables the module initialisation writes and restores them.
class EnvKeeper {
  public:
    EnvKeeper() {
        for (const char* n : kNames) {
            const char* v = std::getenv(n);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvKeeper() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }

  private:
    static constexpr const char* kNames[] = {"ORIGIN_TEMP", "TEMP",      "TMP",
                                             "DOCUMENTS",   "DOWNLOADS", "VEXA_DFLT"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(EnvironmentTest, ExpandEnvironmentText) {
    EnvKeeper keep;
    ::setenv("VEXA_DFLT", "/data", 1);
    const struct {
        std::string in, out;
    } cases[] = {
        {"  \"%VEXA_DFLT%/x\"  ", "/data/x"},
        {"%VEXA_NOT_SET_ANYWHERE%/y", "%VEXA_NOT_SET_ANYWHERE%/y"},
        {"\"", "\""},
        {"\"\"", ""},
        {" plain ", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandEnvironmentText(c.in), c.out) << c.in;
}

TEST(EnvironmentTest, DefaultVariableOnlyForAnExistingFolderAndAnUnsetName) {
    EnvKeeper keep;
    test::TempDir dir;
    ::unsetenv("VEXA_DFLT");
    SetDefaultEnvironmentVariable("vexa_dflt", (dir / "missing").string());
    EXPECT_EQ(std::getenv("VEXA_DFLT"), nullptr);
    SetDefaultEnvironmentVariable("vexa_dflt", dir.path().string());
    ASSERT_NE(std::getenv("VEXA_DFLT"), nullptr);
    EXPECT_EQ(std::string(std::getenv("VEXA_DFLT")), dir.path().string());
    SetDefaultEnvironmentVariable("VEXA_DFLT", "/");
    EXPECT_EQ(std::string(std::getenv("VEXA_DFLT")), dir.path().string());
}

TEST(EnvironmentTest, OriginTempFromTheParentWinsOverTempAndTmp) {
    EnvKeeper keep;
    test::Sandbox sandbox;
    ::setenv("ORIGIN_TEMP", "/parent/temp", 1);
    ProcessProcsInitialization();
    EXPECT_STREQ(std::getenv("TEMP"), "/parent/temp");
    EXPECT_STREQ(std::getenv("TMP"), "/parent/temp");
    EXPECT_EQ(TempFolderOrigin(), "/parent/temp");

    // Without it the process's temp folder becomes the origin and is passed on.
    ::unsetenv("ORIGIN_TEMP");
    ::setenv("TMP", sandbox.tempDir().c_str(), 1);
    ProcessProcsInitialization();
    EXPECT_EQ(TempFolderOrigin(), sandbox.tempDir().string());
    EXPECT_STREQ(std::getenv("ORIGIN_TEMP"), sandbox.tempDir().c_str());
}

TEST(EnvironmentTest, UserFoldersBecomeVariablesWhenTheyExist) {
    EnvKeeper keep;
    test::Sandbox sandbox;  // XDG_CONFIG_HOME of its own
    const fs::path docs = sandbox.root() / "Dokumente";
    fs::create_directories(docs);
    test::writeFile(
        sandbox.root() / "config/user-dirs.dirs",
        "# comment\nXDG_DOCUMENTS_DIR=\"" + docs.string() + "/\"\nXDG_DOWNLOAD_DIR=\"/nowhere\"\n");
    ::unsetenv("DOCUMENTS");
    ::unsetenv("DOWNLOADS");
    ProcessProcsInitialization();
    EXPECT_STREQ(std::getenv("DOCUMENTS"), docs.c_str());
    EXPECT_STREQ(std::getenv("DOWNLOADS"), docs.c_str());  // no downloads folder: the documents
}

TEST(EnvironmentTest, SetTempFolderNeedsAnExistingFolder) {
    EnvKeeper keep;
    test::Sandbox sandbox;
    ProcessProcsInitialization();
    try {
        SetTempFolder("/no/such/folder");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Verzeichnis /no/such/folder/ ist nicht vorhanden");
    }
    SetTempFolder(sandbox.root().string());
    EXPECT_EQ(TempFolder(), sandbox.root().string() + "/");
    EXPECT_EQ(std::string(std::getenv("TMP")), sandbox.root().string() + "/");
}

TEST(EnvironmentTest, FileVersionNumbersFromTheVersionBlock) {
    const std::string dir = std::string(VEXA_TEST_SUPPORT_DIR) + "/fixtures/elf/";
    const struct {
        std::string file;
        unsigned major, minor, release, build;
    } cases[] = {{"v2000.o", 2, 0, 0, 0},
                 {"v2.9.99.o", 2, 9, 99, 99},
                 {"noblock.o", 0, 0, 0, 0},
                 {"missing.o", 0, 0, 0, 0}};
    for (const auto& c : cases) {
        const TFileVersionNumbers v = GetFileVersionNumbers(dir + c.file);
        EXPECT_EQ(v.Major, c.major) << c.file;
        EXPECT_EQ(v.Minor, c.minor) << c.file;
        EXPECT_EQ(v.Release, c.release) << c.file;
        EXPECT_EQ(v.Build, c.build) << c.file;
    }
}

}  // namespace
}  // namespace vexa

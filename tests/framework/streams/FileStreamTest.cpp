#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "framework/process/TempFolders.h"
#include "framework/streams/FileStream.h"
#include "tests/framework/process/ProcessSandbox.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

TEST(FileStreamTest, TempStreamMakesAPrivateFileAndDeletesIt) {
    test::ProcessSandbox sandbox;
    ProcessProcsInitialization();
    const struct {
        std::string extension, ending;
    } cases[] = {
        {"", ".vexatmp"}, {".", ".vexatmp"}, {"   ", ".vexatmp"}, {"xml", ".xml"}, {" .dat ", ".dat"}};
    for (const auto& c : cases) {
        std::string name;
        {
            TFileStreamTemp s(c.extension);
            name = s.FileName();
            EXPECT_TRUE(name.ends_with(c.ending)) << name;
            EXPECT_EQ(fs::path(name).parent_path(), sandbox.tempDir());
            struct stat st {};
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            s.WriteBytes("content");
            s.SetPosition(0);
            char buf[7];
            s.ReadBuffer(buf, 7);
            EXPECT_EQ(std::string(buf, 7), "content");
        }
        EXPECT_FALSE(fs::exists(name)) << name;
    }
}

// A temporary file that cannot be made fails as the file stream's creation error.
TEST(FileStreamTest, TempStreamInAnUnusableFolderRaisesTheCreateError) {
    test::ProcessSandbox sandbox;
    const fs::path blocker = sandbox.root() / "blocker";
    {
        TFileStream f(blocker.string(), TFileMode::fmCreate);
    }
    ::setenv("TMP", (blocker / "sub").c_str(), 1);
    ProcessProcsInitialization();
    EXPECT_THROW(TFileStreamTemp s("xml"), EFCreateError);
}

TEST(FileStreamTest, DeleteStreamRemovesItsFileAndOpenErrorsName) {
    test::ProcessSandbox sandbox;
    const std::string name = (sandbox.tempDir() / "x.bin").string();
    {
        TFileStreamDelete s(name, TFileMode::fmCreate);
        EXPECT_TRUE(fs::exists(name));
    }
    EXPECT_FALSE(fs::exists(name));
    try {
        TFileStream s(name, TFileMode::fmOpenRead);
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Cannot open file \"" + name + "\". ")) << e.what();
    }
}

}  // namespace
}  // namespace vexa

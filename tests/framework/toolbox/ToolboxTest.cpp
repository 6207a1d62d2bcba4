#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/toolbox/Toolbox.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(VEXA_TEST_SUPPORT_DIR) + "/fixtures/elf/" + name; }

// A copy of a fixture with a chosen last-write time (seconds from one fixed moment).
std::string copyWithTime(const test::TempDir& dir, const std::string& name, const std::string& as, int seconds) {
    static const auto base = fs::file_time_type::clock::now();
    const fs::path target = dir / as;
    fs::copy_file(fixture(name), target);
    fs::last_write_time(target, base + std::chrono::seconds(seconds));
    return target.string();
}

TEST(ToolboxCompareFiles, VersionWinsOverDateAndDatesDecideBetweenEqualVersions) {
    test::TempDir dir;
    const auto v2000 = copyWithTime(dir, "v2000.o", "program", -100);
    const auto v1999 = copyWithTime(dir, "v1999.o", "update.upd", 0);
    const auto v52a = copyWithTime(dir, "v5.2.o", "a", -50);
    const auto v52b = copyWithTime(dir, "v5.2.0.0.o", "b", -50);
    const auto v52late = copyWithTime(dir, "v5.2.0.0.o", "late", 0);
    const auto minor10 = copyWithTime(dir, "v2.10.o", "m10", -100);
    const auto minor9 = copyWithTime(dir, "v2.9.99.o", "m9", 0);
    struct Case {
        std::string first, second;
        int result;
    } cases[] = {
        {v2000, v1999, 1},    // higher version, older date
        {v1999, v2000, -1},   //
        {v52a, v52b, 0},      // "5.2" equals "5.2.0.0", same time
        {v52a, v52late, -1},  // equal versions: the later date wins
        {v52late, v52a, 1},   //
        {v2000, v2000, 0},    // the same file twice
        {minor10, minor9, 1}, // 2.10 > 2.9.99.99 (numeric)
    };
    for (const auto& c : cases)
        EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(c.first, c.second), c.result)
            << c.first << " vs " << c.second;
}

TEST(ToolboxCompareFiles, AFileWithoutVersionCountsAsZeroNotAsTheOtherFilesVersion) {
    test::TempDir dir;
    const auto program = copyWithTime(dir, "v2000.o", "program", -100);
    const auto noVersion = copyWithTime(dir, "nofileversion.o", "update-a", 0);
    const auto noBlock = copyWithTime(dir, "noblock.o", "update-b", 0);
    // Sharing one reader would give the update 2.0.0.0 and the later date would win.
    EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(program, noVersion), 1);
    EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(program, noBlock), 1);
    EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(noBlock, program), -1);
    // Two files without a version: the date decides.
    EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(noVersion, copyWithTime(dir, "noblock.o", "old", -10)), 1);
}

TEST(ToolboxCompareFiles, FollowsLinksAndRaisesForUnreadableFiles) {
    test::TempDir dir;
    const auto target = copyWithTime(dir, "v1999.o", "target", 0);
    fs::create_symlink(target, dir / "link");
    EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate((dir / "link").string(), target), 0);
    EXPECT_THROW(TToolbox::CompareFilesByVersionAndFileDate(target, (dir / "missing").string()), Exception);
}

TEST(ToolboxFiles, FileSize) {
    test::TempDir dir;
    test::writeFile(dir / "five", "12345");
    EXPECT_EQ(TToolbox::FileSize((dir / "five").string()), 5u);
    EXPECT_EQ(TToolbox::FileSize((dir / "missing").string()), 0u);
    EXPECT_EQ(TToolbox::FileSize(""), 0u);
    EXPECT_EQ(TToolbox::FileSize(dir.path().string()), 0u);  // a folder has no file size
}

TEST(ToolboxStrings, TrimText) {
    struct Case {
        std::string text;
        int max;
        std::string ellipsis, result;
    } cases[] = {
        {"abcdefghij", 8, "...", "abcde..."},
        {"abcdefgh", 8, "...", "abcdefgh"},
        {"abcdef", 2, "...", "..."},
        {"abcdef", 3, "...", "..."},
        {"abcdef", -1, "...", "..."},
        {"äöüäöü", 5, "..", "äöü.."},         // counted in characters, not bytes
        {"a\U0001F600bcd", 4, "..", "a.."},   // never cut inside a surrogate pair
    };
    for (const auto& c : cases) EXPECT_EQ(TToolbox::TrimText(c.text, c.max, c.ellipsis), c.result) << c.text;
    const std::string details(1500, 'x');
    EXPECT_EQ(TToolbox::TrimText(details, 1000, "..."), std::string(997, 'x') + "...");
}

TEST(ToolboxStrings, SplitAndContains) {
    using V = std::vector<std::string>;
    EXPECT_EQ(TToolbox::SplitString("a,b;;c", U",;"), (V{"a", "b", "", "c"}));
    EXPECT_EQ(TToolbox::SplitString(",a", U","), (V{"", "a"}));
    EXPECT_EQ(TToolbox::SplitString("a,", U","), (V{"a"}));
    EXPECT_EQ(TToolbox::SplitString("", U","), V{});
    EXPECT_EQ(TToolbox::SplitString("grüß·dich", U"·"), (V{"grüß", "dich"}));

    EXPECT_FALSE(TToolbox::StringContainsAnyOf("abc", U""));
    EXPECT_TRUE(TToolbox::StringContainsAnyOf("abc", U"xc"));
    EXPECT_FALSE(TToolbox::StringContainsAnyOf("abc", U"C"));
    EXPECT_FALSE(TToolbox::StringContainsAnyOf("", U"a"));
    EXPECT_TRUE(TToolbox::StringContainsAnyOf("maß", U"ß"));
}

TEST(ToolboxStrings, ShortUID) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = TToolbox::ShortUID();
        EXPECT_LE(id.size(), 10u);
        EXPECT_GE(id.size(), 9u);
        EXPECT_EQ(id.find_first_of("+/="), std::string::npos) << id;
    }
    EXPECT_NE(TToolbox::ShortUID(), TToolbox::ShortUID());
}

TEST(ToolboxDisks, FormatDiskSpace) {
    struct Case {
        std::int64_t bytes;
        std::uint8_t digits;
        const char* text;
    } cases[] = {
        {0, 2, "0 B (0 Bytes)"},
        {1023, 2, "1023 B (1023 Bytes)"},
        {1024, 2, "1 kB (1024 Bytes)"},
        {1536, 2, "1,5 kB (1536 Bytes)"},
        {1536, 0, "2 kB (1536 Bytes)"},
        {1073741824, 2, "1 GB (1073741824 Bytes)"},
        {1234567, 9, "1,177 MB (1234567 Bytes)"},  // digits above 3 behave as 3
        {1234567, 3, "1,177 MB (1234567 Bytes)"},
        {INT64_MAX, 1, "8 EB (9223372036854775807 Bytes)"},
        {-5, 2, "-5 B (-5 Bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(TToolbox::FormatDiskSpace(c.bytes, c.digits), c.text) << c.bytes;
}

TEST(ToolboxDisks, FiguresOfThisMachineAreSane) {
    test::TempDir dir;
    const std::string here = dir.path().string();
    const std::uint64_t free = TToolbox::GetFreeDiskSpace(here);
    const std::uint64_t total = TToolbox::GetTotalDiskSpace(here);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_EQ(TToolbox::GetFreeDiskSpace((dir / "missing").string()), 0u);
    EXPECT_EQ(TToolbox::GetTotalDiskSpace(""), 0u);

    std::uint64_t vFree = 0, vTotal = 0;
    ASSERT_TRUE(TToolbox::VolumeFreeDiskSpace(here, vFree, vTotal));
    EXPECT_EQ(vTotal, total);
    // A file that does not exist yet: the folder, then the volume list answer.
    ASSERT_TRUE(TToolbox::VolumeFreeDiskSpace((dir / "new-file").string(), vFree, vTotal));
    EXPECT_EQ(vTotal, total);
    ASSERT_TRUE(TToolbox::VolumeFreeDiskSpace((dir / "no" / "such" / "folder" / "f").string(), vFree, vTotal));
    EXPECT_EQ(vTotal, total);
    EXPECT_THROW(TToolbox::VolumeFreeDiskSpace("  ", vFree, vTotal), EToolboxException);
    EXPECT_THROW(TToolbox::CheckMinimalDiskSpace("", 0), EToolboxException);

    EXPECT_TRUE(TToolbox::CheckMinimalDiskSpace(here, 0));
    EXPECT_TRUE(TToolbox::CheckMinimalDiskSpace(here, free / 2));
    EXPECT_FALSE(TToolbox::CheckMinimalDiskSpace(here, total + 1));
}

TEST(ToolboxDisks, VolumeCatalogue) {
    const auto catalog = TToolbox::GetWMIObject("WinMgmts:\\\\.\\root\\CIMV2");
    ASSERT_TRUE(catalog);
    ASSERT_FALSE(catalog->Volumes().empty());
    const auto root = catalog->VolumeByMountPoint("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(TToolbox::LogicalDiskDeviceID("/"), root->deviceNumber);
    EXPECT_NE(root->deviceNumber.find(':'), std::string::npos);
    EXPECT_EQ(TToolbox::LogicalDiskDeviceID("/no/such/mount"), "");
    EXPECT_EQ(catalog->VolumeOfPath("/proc/self")->fsType, "proc");
    EXPECT_THROW(TToolbox::GetWMIObject("winmgmts:\\\\.\\root\\other"), EWMIError);
}

TEST(ToolboxFolders, ParentFolder) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/data/sub/", "/data"}, {"/data/sub", "/data"}, {"/data", "/"}, {"/", "/"},
        {" /data/ ", "/"},       {"relative", ""},       {"", ""},      {"a/b", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(TToolbox::ParentFolder(c.in), c.out) << c.in;
}

TEST(ToolboxFolders, ExpandEnvironmentVar) {
    ::setenv("VEXA_TB_TEST", "/srv/vexa", 1);
    ::unsetenv("VEXA_TB_UNKNOWN");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%VEXA_TB_TEST%/log", "/srv/vexa/log"},
        {" \"%VEXA_TB_TEST%\" ", " \"/srv/vexa\" "},  // the text itself is expanded, untrimmed
        {"%VEXA_TB_UNKNOWN%/x", "%VEXA_TB_UNKNOWN%/x"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"no variables", "no variables"},
        {"%VEXA_TB_UNKNOWN%VEXA_TB_TEST%", "%VEXA_TB_UNKNOWN/srv/vexa"},
    };
    for (const auto& c : cases) EXPECT_EQ(TToolbox::ExpandEnvironmentVar(c.in), c.out) << c.in;
    ::unsetenv("VEXA_TB_TEST");
}

TEST(ToolboxFolders, FolderCheckWriteAccess) {
    test::TempDir dir;
    EXPECT_TRUE(TToolbox::FolderCheckWriteAccess(dir.path().string()));
    EXPECT_TRUE(TToolbox::FolderCheckWriteAccess(dir.path().string() + "/"));
    EXPECT_TRUE(fs::is_empty(dir.path()));  // the probe is gone
    EXPECT_FALSE(TToolbox::FolderCheckWriteAccess((dir / "missing").string()));
    if (::geteuid() != 0) {  // root writes everywhere
        fs::create_directory(dir / "ro");
        ::chmod((dir / "ro").c_str(), 0555);
        EXPECT_FALSE(TToolbox::FolderCheckWriteAccess((dir / "ro").string()));
        ::chmod((dir / "ro").c_str(), 0755);
    }
    // A file of the fixed probe name is someone else's: it is left alone.
    test::writeFile(dir / TToolbox::WriteAccessProbeName, "keep");
    EXPECT_TRUE(TToolbox::FolderCheckWriteAccess(dir.path().string()));
    EXPECT_EQ(test::readFile(dir / TToolbox::WriteAccessProbeName), "keep");
}

TEST(ToolboxFolders, ConcurrentWriteAccessProbesDoNotInterfere) {
    test::TempDir dir;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (!TToolbox::FolderCheckWriteAccess(dir.path().string())) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ToolboxErrors, MessagesInTheProcessLanguage) {
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(TToolbox::GetErrorMessage(0), "");
    EXPECT_EQ(TToolbox::GetErrorMessage(ENOENT), "No such file or directory");
    EXPECT_EQ(TToolbox::GetErrorMessage(EACCES), "Permission denied");
    EXPECT_EQ(TToolbox::GetErrorMessage(999999), "");

    EXPECT_EQ(TToolbox::ShellErrorMessage(static_cast<std::int32_t>(0x80070000u | ENOENT)), "No such file or directory");
    EXPECT_EQ(TToolbox::ShellErrorMessage(0), "Success");
    EXPECT_EQ(TToolbox::ShellErrorMessage(static_cast<std::int32_t>(0x80004005u)), "Cannot complete this function");
    EXPECT_EQ(TToolbox::ShellErrorMessage(static_cast<std::int32_t>(0x80270000u)), "");
}

TEST(ToolboxBackground, AsyncExecutionWaitsWithoutSpinningAndReportsExceptions) {
    std::atomic<bool> ran{false};
    const auto cpuBefore = std::clock();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(TToolbox::AsyncExecution([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ran = true;
    }));
    EXPECT_TRUE(ran.load());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // A busy loop would burn about 300 ms of processor time in this thread.
    EXPECT_LT(static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC, 0.1);

    EXPECT_FALSE(TToolbox::AsyncExecution([] { throw std::runtime_error("boom"); }));
    EXPECT_FALSE(TToolbox::AsyncExecution([] { throw 42; }));
    EXPECT_TRUE(TToolbox::AsyncExecution(nullptr));
}

TEST(ToolboxBackground, AsyncExecutionRunsTheMessagePumpOfTheWindowThread) {
    std::atomic<int> pumped{0};
    TToolbox::SetMessagePump([&] { ++pumped; });
    // The worker waits for the pump instead of sleeping a fixed time, so a loaded machine
    // that delays the calling thread cannot make the count come out short.
    EXPECT_TRUE(TToolbox::AsyncExecution([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pumped.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    EXPECT_GE(pumped.load(), 3);
    // Another thread's call does not run the window thread's pump.
    const int before = pumped.load();
    std::thread other([] { TToolbox::AsyncExecution([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }); });
    other.join();
    EXPECT_EQ(pumped.load(), before);
    TToolbox::SetMessagePump(nullptr);
}

TEST(ToolboxMisc, PointerArrays) {
    const std::vector<std::string> texts{"one", "", "three"};
    std::vector<const char*> array;
    StringsToPWideCharArray(array, texts);
    EXPECT_EQ(PWideCharArrayCount(array), 3);
    ASSERT_EQ(array.size(), 4u);
    EXPECT_STREQ(array[0], "one");
    ASSERT_NE(array[1], nullptr);
    EXPECT_STREQ(array[1], "");
    EXPECT_EQ(array[3], nullptr);
    EXPECT_EQ(PWideCharArrayData(array), array.data());
    const std::vector<const char*> empty;
    EXPECT_EQ(PWideCharArrayCount(empty), -1);
    EXPECT_EQ(PWideCharArrayData(empty), nullptr);
}

TEST(ToolboxMisc, RaiseItRaisesTheToolboxException) {
    struct Case {
        std::function<void()> raise;
        const char* message;
    } cases[] = {
        {[] { EToolboxException::RaiseIt("plain"); }, "plain"},
        {[] { EToolboxException::RaiseIt("%s failed (%d)", {"copy", 5}); }, "copy failed (5)"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "RaiseIt returned: " << c.message;
        } catch (const EToolboxException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ToolboxMisc, TerminalModeIsOffWithoutTheRemoteSessionModule) {
    EXPECT_FALSE(TToolbox::TerminalModeRunning());
}

}  // namespace
}  // namespace vexa

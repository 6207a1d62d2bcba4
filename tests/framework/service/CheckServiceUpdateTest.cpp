#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <future>

#include "framework/service/ServicesTools.h"
#include "framework/version/VersionBlock.h"
#include "platform/service/LocalServiceManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;
using vexa::TVEXA_Services_Tools;

namespace {

// An ELF file (a copy of /bin/true) carrying a version block with that file version.
void makeProgram(const fs::path& file, const std::string& version, const std::string& marker) {
    fs::path base = file.string() + ".base";
    fs::copy_file("/bin/true", base, fs::copy_options::overwrite_existing);
    fs::path block = file.string() + ".block";
    vexa::test::writeFile(block, vexa::version::buildBlock({1, 0, 0, 0}, {1, 0, 0, 0},
                                                           {{"FileVersion", version}, {"Comments", marker}}));
    fs::remove(file);
    auto r = vexa::test::runCommand({"objcopy", "--add-section", ".vexa_version=" + block.string(), base.string(),
                                     file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    fs::remove(base);
    fs::remove(block);
}

ino_t inodeOf(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
}

class CheckServiceUpdateTest : public ::testing::Test {
protected:
    vexa::test::Sandbox sandbox;
    fs::path dir = sandbox.root() / "prog dir";
    fs::path program = dir / "vexa_svc";
    fs::path update = dir / "vexa_svc.upd";

    void SetUp() override {
        fs::create_directories(dir);
        vexa::platform::ServiceConfig c;
        c.binaryPath = "\"" + program.string() + "\"";  // quoted: the path holds a blank
        vexa::platform::LocalServiceManager().Install("Upd_Svc", c);
        makeProgram(program, "2.0.0.0", "old");
        fs::permissions(program, fs::perms(0750));
    }
    std::string programBytes() { return vexa::test::readFile(program); }
};

}  // namespace

TEST_F(CheckServiceUpdateTest, NewerVersionReplacesProgramAtomicallyKeepingMode) {
    makeProgram(update, "2.0.0.1", "new");
    fs::permissions(update, fs::perms(0644));
    // Older date than the program: the higher version wins all the same.
    fs::last_write_time(update, fs::last_write_time(program) - std::chrono::hours(24));
    const auto oldInode = inodeOf(program);

    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");
    EXPECT_EQ(programBytes(), vexa::test::readFile(update));
    EXPECT_NE(inodeOf(program), oldInode);  // renamed into place, never rewritten in place
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_TRUE(fs::exists(update));  // the update file stays
    for (const auto& entry : fs::directory_iterator(dir))  // no temporary file left
        EXPECT_TRUE(entry.path() == program || entry.path() == update) << entry.path();
}

TEST_F(CheckServiceUpdateTest, SameVersionDecidesByDate) {
    makeProgram(update, "2.0.0.0", "new");
    const auto before = programBytes();
    fs::last_write_time(update, fs::last_write_time(program) - std::chrono::hours(1));
    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");
    EXPECT_EQ(programBytes(), before);

    fs::last_write_time(update, fs::last_write_time(program) + std::chrono::hours(1));
    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");
    EXPECT_EQ(programBytes(), vexa::test::readFile(update));
}

TEST_F(CheckServiceUpdateTest, LowerVersionOrNoUpdateLeavesProgram) {
    const auto before = programBytes();
    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");  // no update file
    EXPECT_EQ(programBytes(), before);
    makeProgram(update, "1.9.9.9", "new");
    fs::last_write_time(update, fs::last_write_time(program) + std::chrono::hours(1));
    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");
    EXPECT_EQ(programBytes(), before);
}

TEST_F(CheckServiceUpdateTest, CorruptOrUnreadableUpdateIsLoggedAndSkipped) {
    const auto before = programBytes();
    // A text that is no program, and a folder in the update's place (cannot be read).
    const std::function<void()> makeUpdate[] = {[&] { vexa::test::writeFile(update, "this is no program"); },
                                                [&] { fs::create_directory(update); }};
    for (const auto& make : makeUpdate) {
        fs::remove_all(update);
        make();
        fs::last_write_time(update, fs::last_write_time(program) + std::chrono::hours(1));
        EXPECT_NO_THROW(TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc"));
        EXPECT_EQ(programBytes(), before);
    }
    auto log = sandbox.eventLog();
    const std::string entry = "\"source\":\"Upd_Svc\",\"type\":2,\"category\":0,\"event_id\":0,"
                              "\"message\":\"Update file " + update.string() + " skipped: ";
    std::size_t skipped = 0;
    for (auto at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) ++skipped;
    EXPECT_EQ(skipped, 2u) << log;
}

// An update without a file version cannot be compared: it is never applied, whatever
// its date, and named in one warning per file and modification time.
TEST_F(CheckServiceUpdateTest, UpdateWithoutFileVersionIsRefusedWithOneWarningPerFileAndDate) {
    const auto before = programBytes();
    fs::copy_file("/bin/true", update);  // a program, but without a version block
    fs::last_write_time(update, fs::last_write_time(program) + std::chrono::hours(1));
    const std::string warning = "\"source\":\"Upd_Svc\",\"type\":2,\"category\":0,\"event_id\":0,"
                                "\"message\":\"Update file " + update.string() + " has no file version and is not applied\"";
    auto warnings = [&] {
        const std::string log = sandbox.eventLog();
        std::size_t n = 0;
        for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < 3; ++i) TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");
    EXPECT_EQ(programBytes(), before);
    EXPECT_EQ(warnings(), 1u) << sandbox.eventLog();

    // A new file put in its place (another date) is reported again.
    fs::last_write_time(update, fs::last_write_time(program) + std::chrono::hours(2));
    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");
    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc");
    EXPECT_EQ(programBytes(), before);
    EXPECT_EQ(warnings(), 2u);
}

TEST_F(CheckServiceUpdateTest, LinkedProgramIsReplacedWhereItLies) {
    // The service record names a link; the program file it points to is exchanged.
    fs::path link = dir / "vexa_link";
    fs::create_symlink(program, link);
    vexa::platform::ServiceConfig c;
    c.binaryPath = link.string();
    vexa::platform::LocalServiceManager().Install("Upd_Link", c);
    makeProgram(dir / "vexa_link.upd", "3.0.0.0", "new");

    TVEXA_Services_Tools::CheckServiceUpdate("Upd_Link");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), program);
    EXPECT_EQ(programBytes(), vexa::test::readFile(dir / "vexa_link.upd"));
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0750));
}

TEST_F(CheckServiceUpdateTest, AFailedCopyIsLoggedAndLeavesTheProgram) {
    makeProgram(update, "2.0.0.1", "new");
    const auto before = programBytes();
    // A full disk, as far as this process is concerned: files stop at 34 KiB, room for the
    // registry's shared memory file but not for the program.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 34 * 1024;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_NO_THROW(TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(programBytes(), before);
    for (const auto& entry : fs::directory_iterator(dir))  // no temporary file left
        EXPECT_TRUE(entry.path() == program || entry.path() == update) << entry.path();
    const std::string log = sandbox.eventLog();
    EXPECT_NE(log.find("\"source\":\"Upd_Svc\",\"type\":1"), std::string::npos) << log;
    EXPECT_NE(log.find("Update file " + update.string() + " could not be copied over " + program.string()),
              std::string::npos)
        << log;
}

// The program's folder is writable by the service group: a FIFO put in the program's
// place beside a genuine update is never opened to wait for a writer (the start would
// hang); the update is skipped with a warning and the FIFO is left as it is.
TEST_F(CheckServiceUpdateTest, AFifoInTheProgramsPlaceNeitherBlocksNorIsReplaced) {
    makeProgram(update, "2.0.0.1", "new");
    fs::remove(program);
    ASSERT_EQ(::mkfifo(program.c_str(), 0750), 0);

    auto check = std::async(std::launch::async, [] { TVEXA_Services_Tools::CheckServiceUpdate("Upd_Svc"); });
    const bool returned = check.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        // Release the reader that waits for a writer, so the test ends.
        const int writer = ::open(program.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    check.get();
    EXPECT_TRUE(returned) << "waited on the FIFO in the program's place";
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(program)));
    const std::string log = sandbox.eventLog();
    EXPECT_NE(log.find("Update file " + update.string() + " skipped: "), std::string::npos) << log;
}

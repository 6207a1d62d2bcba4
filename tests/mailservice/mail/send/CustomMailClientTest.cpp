/*
 * Checks the settings and password query of the mail client base class, and the temporary log file
 * that removes itself. The client tests look at defaults, the timeout limit and the order of the
 * two password callbacks. The file tests follow one object from a bare name through writing,
 * clearing, rewriting and reading from an offset to removal, and let a background observer report
 * growth. Each file test works in its own TempDir, so directory contents can be checked exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "mailservice/mail/CustomMailClient.h"
#include "mailservice/mail/MessageFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The using declarations make these two members public here, so the tests can call them directly.
class ProbeClient : public Tvx_Custom_MailClient {
public:
    using Tvx_Custom_MailClient::ComponentTimeout;
    using Tvx_Custom_MailClient::GetPassword;
};

TEST(CustomMailClient, DefaultsPasswordQueryAndAbstractTest) {
    ProbeClient c;
    EXPECT_EQ(c.TimeoutSec(), 60);
    EXPECT_EQ(c.WorkingDir(), SystemTempFolder());
    EXPECT_EQ(c.WorkingDir().back(), '/');
    // The base class has no connection test of its own: calling it without an override raises.
    EXPECT_THROW(c.TestConnectionParams(), EAbstractError);
    // The largest 32-bit value is not passed on; 60 comes back, the same as the default, while an
    // ordinary 15 is used as it is.
    c.SetTimeoutSec(2147483647);
    EXPECT_EQ(c.ComponentTimeout(), 60);
    c.SetTimeoutSec(15);
    EXPECT_EQ(c.ComponentTimeout(), 15);

    c.SetUserPassword("stored");
    std::vector<std::string> order;
    // Set first and called first: it sees the stored password and replaces it with "token". The
    // event then gets that result and appends to it, giving "token-appended".
    c.SetQueryPasswordAction([&](Tvx_Custom_MailClient&, std::string& p) {
        order.push_back("action saw " + p);
        p = "token";
    });
    c.SetOnQueryPassword([&](Tvx_Custom_MailClient&, std::string& p) {
        order.push_back("event saw " + p);
        p += "-appended";
    });
    EXPECT_EQ(c.GetPassword(), "token-appended");
    // The callbacks' result is not written back, so the next query starts from "stored" again.
    EXPECT_EQ(c.UserPassword(), "stored");
    EXPECT_EQ(order, (std::vector<std::string>{"action saw stored", "event saw token"}));
}

TEST(TEATempFile, NamesModesClearingAndRemoval) {
    TempDir dir("tempfile");
    std::set<std::string> names;
    std::string name;
    {
        TEATempFile a(dir.path().string()), b(dir.path().string());
        // Copied out, because both objects are gone when the names are checked for removal.
        names = {a.TempFileName(), b.TempFileName()};
        EXPECT_EQ(names.size(), 2u);
        EXPECT_TRUE(std::regex_match(fs::path(a.TempFileName()).filename().string(),
                                     std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\.log)")));
        EXPECT_EQ(fs::path(a.TempFileName()).parent_path(), dir.path());
        EXPECT_FALSE(fs::exists(a.TempFileName()));  // construction makes no file
        EXPECT_EQ(a.ReadContent(), "");             // and reading it is no error

        a.GetFileStream() << "some log";
        // Closing the stream writes out what it buffered; the checks below need the content on
        // disk.
        a.CloseFileStream();
        struct stat st {};
        ASSERT_EQ(::stat(a.TempFileName().c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(a.ReadContent(), "some log");
        a.ClearLogFile();
        EXPECT_TRUE(fs::exists(a.TempFileName()));
        EXPECT_EQ(fs::file_size(a.TempFileName()), 0u);
        // The mode is checked again because clearing must not leave the file with wider
        // permissions.
        ASSERT_EQ(::stat(a.TempFileName().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // b has no file yet at this point, so the one entry is a's.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // nothing left beside it
        b.GetFileStream() << "left open";  // removed even with its stream still open
    }
    for (const auto& n : names) EXPECT_FALSE(fs::exists(n));

    // A working folder that does not exist sends the file to the temp folder.
    TEATempFile c((dir / "missing").string());
    EXPECT_EQ(c.WorkingDir(), SystemTempFolder());
    EXPECT_EQ(fs::path(c.TempFileName()).parent_path().string() + "/", SystemTempFolder());
}

TEST(TEATempFile, RewriteHoldsExactlyTheLastContentAndReadingFromAnOffsetSeesOnlyWhatWasAdded) {
    TempDir dir("tempfile-rewrite");
    TEATempFile f(dir.path().string());
    // Longer, shorter, empty and longer again: no tail of an earlier content is left.
    for (const std::string& content : {std::string(5000, 'a'), std::string("short"), std::string(), std::string(70000, 'b')}) {
        f.Rewrite(content);
        EXPECT_EQ(f.ReadContent(), content) << content.size();
    }
    struct stat st {};
    ASSERT_EQ(::stat(f.TempFileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TEATempFile log(dir.path().string());
    // Passed by reference and moved on by each read: "first" with CRLF is 7 bytes and "second"
    // with CRLF 8, which gives 15 at the end. While the file does not exist it stays at 0.
    std::uint64_t offset = 0;
    EXPECT_EQ(log.ReadContentFrom(offset), "");  // not made yet
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next read.
    auto append = [&](const std::string& text) { std::ofstream(log.TempFileName(), std::ios::app) << text; };
    append("first\r\n");
    EXPECT_EQ(log.ReadContentFrom(offset), "first\r\n");
    append("second\r\n");
    EXPECT_EQ(log.ReadContentFrom(offset), "second\r\n");
    EXPECT_EQ(log.ReadContentFrom(offset), "");
    EXPECT_EQ(offset, 15u);
}

TEST(TEATempFile, ObserverReportsSizeChangesAndEndsWhenTheFileGoes) {
    TempDir dir("observe");
    TEATempFile f(dir.path().string());
    f.GetFileStream() << "x";
    f.CloseFileStream();
    // Atomic because the observer's thread raises it while the test reads it.
    std::atomic<int> reports{0};
    f.SetFileChangedAction([&](TEATempFile& sender) {
        EXPECT_EQ(&sender, &f);
        ++reports;
    });
    f.SetObserve(true);  // a change from here on is reported, however late its thread starts
    {
        // The inner block closes the stream, which writes the four bytes in one go and so makes
        // one size change to report.
        std::ofstream out(f.TempFileName(), std::ios::app);
        out << "more";
    }
    waitUntil([&] { return reports != 0; });
    EXPECT_EQ(reports, 1);
    fs::remove(f.TempFileName());
    // Time for a late report to arrive: removing the file must not add to the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports, 1);
    // Ends the observation while reports still exists; it is destroyed before f, and the callback
    // refers to it.
    f.SetObserve(false);
    EXPECT_FALSE(f.Observe());
}

}  // namespace
}  // namespace vexa::test

#include "platform/eventlog/EventLog.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <sstream>

#include "tests/support/Sandbox.h"

namespace vexa::platform {
namespace {

std::vector<nlohmann::json> parseLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));  // throws on a torn line
    return out;
}

// "yyyy-mm-ddThh:nn:ss.zzzZ"
bool isUtcMillis(const std::string& t) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (t.size() != shape.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
    return true;
}

// Runs fn with stderr sent to a file and returns what was written there.
template <typename Fn>
std::string captureStderr(const std::filesystem::path& file, Fn fn) {
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    fn();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return test::readFile(file);
}

TEST(EventLog, FileEntryIsOneJsonLineWithEveryField) {
    test::Sandbox sandbox;
    const std::string message = std::string("Name\r\nMsg \"q\" \\ \t\x01 \xC3\xA4\xE2\x82\xAC ") + "\xFF" + "end";
    EventLog::Write("VEXA_MailService", EventType::Warning, 3, 77, message, {"one", "two\nlines"});
    EventLog::Write("VEXA_MailService", EventType::AuditFailure, 0, 0, "", {"a", "b"});

    const std::string text = sandbox.eventLog();
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const auto lines = parseLines(text);
    const auto& e = lines[0];
    EXPECT_TRUE(isUtcMillis(e["time"].get<std::string>())) << e["time"];
    EXPECT_EQ(e["source"], "VEXA_MailService");
    EXPECT_EQ(e["type"], 2);
    EXPECT_EQ(e["category"], 3);
    EXPECT_EQ(e["event_id"], 77);
    // the invalid byte becomes U+FFFD; everything else comes back as written
    EXPECT_EQ(e["message"], std::string("Name\r\nMsg \"q\" \\ \t\x01 \xC3\xA4\xE2\x82\xAC \xEF\xBF\xBD" "end"));
    EXPECT_EQ(e["strings"], nlohmann::json::array({"one", "two\nlines"}));
    EXPECT_EQ(lines[1]["type"], 16);
    EXPECT_EQ(lines[1]["message"], "a\r\nb");  // an entry of strings only reads as those lines
}

TEST(EventLog, TwoProcessesWritingAtOnceNeverTearALine) {
    test::Sandbox sandbox;
    constexpr int kPerProcess = 300;
    const std::string big(6000, 'x');  // well above the pipe's atomic size
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kPerProcess; ++i)
                EventLog::Write("proc" + std::to_string(p), EventType::Information, 0, static_cast<std::uint32_t>(i),
                                big, {std::to_string(i)});
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = parseLines(sandbox.eventLog());
    ASSERT_EQ(lines.size(), 2u * kPerProcess);
    std::map<std::string, int> perSource;
    for (const auto& e : lines) {
        EXPECT_EQ(e["message"].get<std::string>().size(), big.size());
        ++perSource[e["source"].get<std::string>()];
    }
    EXPECT_EQ(perSource["proc0"], kPerProcess);
    EXPECT_EQ(perSource["proc1"], kPerProcess);
}

TEST(EventLog, UnwritableFileFallsBackToStderr) {
    test::Sandbox sandbox;
    ::setenv("VEXA_EVENTLOG_FILE", (sandbox.root() / "no-such-dir" / "log.jsonl").c_str(), 1);
    const std::string err = captureStderr(sandbox.root() / "stderr.txt", [] {
        EventLog::Write("Src", EventType::Error, 0, 0, "disk gone");
    });
    EXPECT_NE(err.find("Src[err]: disk gone"), std::string::npos) << err;
}

TEST(EventLog, JournalPathWithoutJournalFallsBackToStderr) {
    test::Sandbox sandbox;
    ::unsetenv("VEXA_EVENTLOG_FILE");  // the sandbox restores it
    const bool journal = std::filesystem::exists("/run/systemd/journal/socket");
    const std::string err = captureStderr(sandbox.root() / "stderr.txt", [] {
        for (const EventType t : {EventType::Success, EventType::Error, EventType::Warning, EventType::Information,
                                  EventType::AuditSuccess, EventType::AuditFailure})
            EventLog::Write("VexaJournalTest", t, 0, 0, "journal entry %s %n");  // the text is never a format
    });
    if (!journal) {
        EXPECT_NE(err.find("VexaJournalTest[notice]: journal entry %s %n"), std::string::npos) << err;
        EXPECT_NE(err.find("VexaJournalTest[err]: journal entry"), std::string::npos) << err;
    }
}

TEST(EventLog, PriorityFollowsTheEntryType) {
    EXPECT_STREQ(EventLog::PriorityName(EventType::Error), "err");
    EXPECT_STREQ(EventLog::PriorityName(EventType::Warning), "warning");
    EXPECT_STREQ(EventLog::PriorityName(EventType::Information), "info");
    EXPECT_STREQ(EventLog::PriorityName(EventType::Success), "notice");
    EXPECT_STREQ(EventLog::PriorityName(EventType::AuditSuccess), "notice");
    EXPECT_STREQ(EventLog::PriorityName(EventType::AuditFailure), "notice");
}

}  // namespace
}  // namespace vexa::platform

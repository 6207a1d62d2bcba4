/*
 * Runs the mail-service program against a private folder and reads back what it logged. The
 * constructor points XDG_RUNTIME_DIR into the sandbox before a program can be started through the
 * object, and the destructor restores the old environment. Run waits for the end, while Start
 * returns at once and sends the output to a file that Output reads. Entries parses the event log
 * anew on each call; IndexOf, Logged and WaitLogged build on it in turn.
 */
#include "tests/mailservice/service/ServiceSandbox.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace vexa::test {

namespace {

// An entry's "time" (UTC, 2026-01-31T12:00:00.123Z) in ms since the epoch; 0 when unreadable.
std::int64_t entryMillis(const std::string& aTime) {
    std::tm tm{};
    int millis = 0;
    // The fraction is optional, since six fields are enough. It is read as a whole number, so .123
    // adds 123 ms.
    if (std::sscanf(aTime.c_str(), "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &millis) < 6)
        return 0;
    // A tm counts years from 1900 and months from 0: 2026-01 becomes 126 and 0. timegm then takes
    // the fields as UTC, whatever the local time zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + millis;
}

}  // namespace

ServiceSandbox::ServiceSandbox() {
    // Copied before setenv, which may invalidate the pointer from getenv. The flag keeps an unset
    // variable apart from an empty one.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        hadRuntimeDir_ = true;
        savedRuntimeDir_ = old;
    }
    std::filesystem::create_directories(root() / "xdg");
    ::setenv("XDG_RUNTIME_DIR", (root() / "xdg").c_str(), 1);
}

ServiceSandbox::~ServiceSandbox() {
    if (hadRuntimeDir_) ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir_.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

CommandResult ServiceSandbox::Run(const std::vector<std::string>& aParams, std::chrono::milliseconds aLimit) const {
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), aParams.begin(), aParams.end());
    return runCommand(argv, aLimit);
}

std::unique_ptr<ChildProcess> ServiceSandbox::Start(const std::vector<std::string>& aParams) const {
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), aParams.begin(), aParams.end());
    return std::make_unique<ChildProcess>(argv, (root() / "output.log").string());
}

std::string ServiceSandbox::Output() const { return readFile(root() / "output.log"); }

std::vector<LoggedEntry> ServiceSandbox::Entries() const {
    std::vector<LoggedEntry> entries;
    std::istringstream lines(eventLog());
    std::string line;
    while (std::getline(lines, line)) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) continue;  // a line still being written
        entries.push_back({json.value("source", ""), json.value("type", 0), json.value("message", ""),
                           entryMillis(json.value("time", ""))});
    }
    return entries;
}

int ServiceSandbox::IndexOf(const std::string& aMessage) const {
    const auto entries = Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].message == aMessage) return static_cast<int>(i);
    return -1;
}

bool ServiceSandbox::Logged(const std::string& aMessage) const { return IndexOf(aMessage) >= 0; }

bool ServiceSandbox::WaitLogged(const std::string& aMessage, std::chrono::milliseconds aLimit) const {
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    for (;;) {
        // Looked up before the deadline is tested, so even a limit of zero checks the log once.
        if (Logged(aMessage)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vexa::test

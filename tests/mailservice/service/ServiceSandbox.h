#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace vexa::test {

// One event-log entry as the program wrote it.
struct LoggedEntry {
    std::string source;
    int type = 0;
    std::string message;
    std::int64_t timeMs = 0;  // when it was written: ms since the epoch (UTC)
};

// A Sandbox for runs of the mail-service program: also points XDG_RUNTIME_DIR (the
// window guard's folder) into the sandbox.
class ServiceSandbox : public Sandbox {
public:
    ServiceSandbox();
    ~ServiceSandbox();

    static std::string Program() { return VEXA_MAIL_SERVICE_PROGRAM; }
    // Runs the program to its end with these parameters (bounded).
    CommandResult Run(const std::vector<std::string>& aParams,
                      std::chrono::milliseconds aLimit = std::chrono::seconds(30)) const;
    // Starts it in the background; its output goes to output.log in the sandbox.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& aParams) const;
    std::string Output() const;

    std::vector<LoggedEntry> Entries() const;
    // Whether an entry with exactly this message was logged.
    bool Logged(const std::string& aMessage) const;
    // Waits for such an entry, at most aLimit.
    bool WaitLogged(const std::string& aMessage, std::chrono::milliseconds aLimit) const;
    // Index of the first entry with the message, -1 when none.
    int IndexOf(const std::string& aMessage) const;

private:
    std::string savedRuntimeDir_;
    bool hadRuntimeDir_ = false;
};

}  // namespace vexa::test

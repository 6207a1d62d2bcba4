#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexa::test {

// A child process started with argv (no shell), its output to `logFile` (or /dev/null),
// killed (SIGTERM, then SIGKILL) and reaped on destruction.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit at most `limit`; returns the exit code, or -1 on time-out / signal.
    int wait(std::chrono::milliseconds limit);
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Runs a command to its end (bounded) and returns its exit code and output.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// The same with stdout and stderr apart.
struct SplitCommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
SplitCommandResult runCommandSplit(const std::vector<std::string>& argv,
                                   std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vexa::test

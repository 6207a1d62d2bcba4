#pragma once
#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace vexa::test {

// How a child ended as a wait saw it: its exit code, the signal that ended it, or not
// yet. Compared with a number it equals only an exit with that code, so a test that
// expects an exit fails on a crash, and the failure prints which ("killed by signal 11
// (SIGSEGV), core dumped").
class ExitStatus {
public:
    static ExitStatus StillRunning() { return ExitStatus(Kind::Running, 0, false); }
    static ExitStatus Exited(int code) { return ExitStatus(Kind::Exited, code, false); }
    static ExitStatus Signaled(int signal, bool coreDumped = false) {
        return ExitStatus(Kind::Signaled, signal, coreDumped);
    }
    // From a status that waitpid reported.
    static ExitStatus FromWaitStatus(int status);

    bool exited() const { return kind_ == Kind::Exited; }
    bool signaled() const { return kind_ == Kind::Signaled; }
    bool running() const { return kind_ == Kind::Running; }
    // The exit code; -1 unless the process exited.
    int code() const { return exited() ? value_ : -1; }
    // The signal that ended it; 0 unless it was one.
    int signal() const { return signaled() ? value_ : 0; }
    std::string describe() const;

    friend bool operator==(const ExitStatus& a, const ExitStatus& b) {
        return a.kind_ == b.kind_ && a.value_ == b.value_;
    }
    friend bool operator==(const ExitStatus& status, int exitCode) {
        return status.exited() && status.value_ == exitCode;
    }
    friend std::ostream& operator<<(std::ostream& out, const ExitStatus& status) { return out << status.describe(); }

private:
    enum class Kind { Running, Exited, Signaled };
    ExitStatus(Kind kind, int value, bool core) : kind_(kind), value_(value), core_(core) {}
    Kind kind_;
    int value_;
    bool core_;
};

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
    // Waits for the end at most `limit`; says how it ended (or that it still runs).
    ExitStatus wait(std::chrono::milliseconds limit);
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Runs a command to its end (bounded) and returns its exit code (-1 when it ended
// otherwise, as `status` tells) and output.
struct CommandResult {
    int exitCode = -1;
    std::string output;
    ExitStatus status = ExitStatus::StillRunning();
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

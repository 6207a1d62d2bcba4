/*
 * Forks and execs a program in a process group of its own, then polls it with non-blocking waits
 * until it ends or a time limit passes. The raw wait status is stored once, when the child is
 * reaped, and is turned into an ExitStatus only on request. The run helpers build on this: they
 * send output to files in a temporary folder and read those back once the child is gone.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/TempDir.h"

namespace vexa::test {

ExitStatus ExitStatus::FromWaitStatus(int status) {
    if (WIFEXITED(status)) return Exited(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return Signaled(WTERMSIG(status), WCOREDUMP(status));
    return StillRunning();
}

std::string ExitStatus::describe() const {
    switch (kind_) {
        case Kind::Exited:
            return "exit code " + std::to_string(value_);
        case Kind::Signaled: {
            const char* abbrev = ::sigabbrev_np(value_);
            return "killed by signal " + std::to_string(value_) + " (" +
                   (abbrev ? "SIG" + std::string(abbrev) : std::string(::strsignal(value_))) + ")" +
                   (core_ ? ", core dumped" : "");
        }
        case Kind::Running:
            break;
    }
    return "still running (no exit within the wait)";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    if (argv.empty()) throw std::invalid_argument("empty argv");
    // The pointers refer to the strings in argv, which outlive the exec call; execvp needs the
    // closing null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Only the child enters this branch and it never returns from it: either exec replaces it, or
    // it leaves with code 127, which the parent sees as an ordinary exit.
    if (pid_ == 0) {
        int out = logFile.empty() ? ::open("/dev/null", O_WRONLY)
                                  : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = ::open("/dev/null", O_RDONLY);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (in >= 0) ::dup2(in, 0);
        ::setpgid(0, 0);
        // Hang-ups at their default, as a service manager starts a program: a suite run
        // under nohup would hand its children the ignored hang-up.
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGHUP, &dfl, nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() { terminate(); }

bool ChildProcess::running() {
    // Once reaped, the pid may belong to another process, so it must not be waited for again;
    // status_ keeps the result.
    if (reaped_) return false;
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
    return !reaped_;
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The state is checked before the deadline, so even a limit of zero notices a child that has
    // already ended.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return ExitStatus::StillRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ExitStatus::FromWaitStatus(status_);
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    // Signals go to the group and also to the pid, since the child may not have reached setpgid
    // yet and the group would not exist.
    if (!running()) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (wait(grace).running()) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
}

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    TempDir dir("vexa-cmd");
    std::string log = (dir.path() / "out").string();
    CommandResult result;
    {
        // The inner scope ends a command that overran its limit before the log is read; its status
        // stays StillRunning and its exit code -1.
        ChildProcess child(argv, log);
        result.status = child.wait(limit);
        result.exitCode = result.status.code();
    }
    result.output = readFile(log);
    return result;
}

SplitCommandResult runCommandSplit(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    TempDir dir("vexa-cmd");
    const auto err = dir.path() / "err";
    // The shell only redirects stderr and then becomes the program (arguments as given).
    std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$VEXA_TEST_STDERR\""};
    // For {"ls", "-l"} the script receives ls as $0 and -l as $@, so no argument is parsed as
    // shell text.
    shell.insert(shell.end(), argv.begin(), argv.end());
    shell.insert(shell.begin(), {"/usr/bin/env", "VEXA_TEST_STDERR=" + err.string()});
    const CommandResult result = runCommand(shell, limit);
    return {result.exitCode, result.output, readFile(err)};
}

}  // namespace vexa::test

#include "platform/service/ProcessSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/service/FileDescriptor.h"

extern char** environ;

namespace vexa::platform {

namespace {

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

bool readFull(int fd, void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Marks every descriptor from 3 up as close-on-exec (only async-signal-safe calls).
void closeOnExecFrom3() {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#elif defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The program, after the go signal: runs in the grandchild; never returns.
// The descriptors of `output` are 3 or above (see SpawnDetached), so none of these
// dup2 calls overwrites one that a later call still needs.
[[noreturn]] void execProgram(int goFd, int errFd, char* const* argv, char* const* envp, SpawnOutput output) {
    char go = 0;
    ssize_t n;
    do n = ::read(goFd, &go, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) ::_exit(127);  // the starter gave up

    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(output.out >= 0 ? output.out : devnull, 1);
        ::dup2(output.err >= 0 ? output.err : devnull, 2);
        if (devnull > 2) ::close(devnull);
    }
    if (::chdir("/") != 0) { /* stays where it is */ }
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    closeOnExecFrom3();

    ::execve(argv[0], argv, envp);
    int err = errno;
    WriteAll(errFd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> out;
    std::string current;
    bool inQuotes = false, haveToken = false;
    for (char c : commandLine) {
        if (c == '"') {
            inQuotes = !inQuotes;
            haveToken = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (haveToken) out.push_back(current);
            current.clear();
            haveToken = false;
        } else {
            current += c;
            haveToken = true;
        }
    }
    if (haveToken) out.push_back(current);
    return out;
}

std::vector<std::string> ServiceEnvironment() {
    std::vector<std::string> env;
    bool havePath = false;
    for (char** e = environ; e && *e; ++e) {
        std::string_view var(*e);
        if (var.starts_with("VEXA_")) env.emplace_back(var);
        if (var.starts_with("PATH=")) {
            env.emplace_back(var);
            havePath = true;
        }
    }
    if (!havePath) env.emplace_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    return env;
}

std::optional<ProcessIdentity> SpawnDetached(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env,
                                             const std::function<void(const ProcessIdentity&)>& beforeExec,
                                             int& error, const SpawnOutput& output) {
    error = 0;
    if (argv.empty() || argv[0].empty()) {
        error = ENOENT;
        return std::nullopt;
    }
    // Output descriptors among 0..2 would be overwritten by the child's own stdio set-up
    // before they are used: copies at 3 or above are handed over instead.
    FileDescriptor outCopy, errCopy;
    SpawnOutput childOutput = output;
    for (auto [fd, copy] : {std::pair{&childOutput.out, &outCopy}, std::pair{&childOutput.err, &errCopy}}) {
        if (*fd < 0 || *fd > 2) continue;
        copy->reset(::fcntl(*fd, F_DUPFD_CLOEXEC, 3));
        if (!copy->valid()) {
            error = errno;
            return std::nullopt;
        }
        *fd = copy->get();
    }
    // Everything the children need is prepared here: after fork only async-signal-safe
    // calls are allowed.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Pipe pidPipe, goPipe, errPipe;
    if (!pidPipe.open() || !goPipe.open() || !errPipe.open()) {
        error = errno;
        return std::nullopt;
    }

    pid_t child = ::fork();
    if (child < 0) {
        error = errno;
        return std::nullopt;
    }
    if (child == 0) {
        // Intermediate child: new session, start the program's process, report its id
        // and leave, so the program is nobody's child here.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Only the go pipe's read end and the error pipe's write end stay open, so
            // a starter that gives up is seen as end of file.
            ::close(goPipe.write.get());
            ::close(errPipe.read.get());
            ::close(pidPipe.read.get());
            ::close(pidPipe.write.get());
            execProgram(goPipe.read.get(), errPipe.write.get(), args.data(), envp.data(), childOutput);
        }
        std::int64_t reported = grandchild < 0 ? -static_cast<std::int64_t>(errno) : grandchild;
        WriteAll(pidPipe.write.get(), &reported, sizeof reported);
        ::_exit(0);
    }

    pidPipe.write.reset();
    goPipe.read.reset();
    errPipe.write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::int64_t reported = 0;
    if (!readFull(pidPipe.read.get(), &reported, sizeof reported) || reported <= 0) {
        error = reported < 0 ? static_cast<int>(-reported) : EAGAIN;
        return std::nullopt;  // closing goPipe lets a waiting grandchild end
    }
    auto identity = IdentifyProcess(static_cast<std::uint32_t>(reported));
    if (!identity) {
        error = ESRCH;
        return std::nullopt;
    }
    if (beforeExec) {
        try {
            beforeExec(*identity);
        } catch (...) {
            error = ECANCELED;
            return std::nullopt;  // the grandchild sees the closed go pipe and ends
        }
    }
    char go = 1;
    WriteAll(goPipe.write.get(), &go, 1);
    goPipe.write.reset();
    int execError = 0;
    if (readFull(errPipe.read.get(), &execError, sizeof execError)) {
        error = execError;
        return std::nullopt;
    }
    return identity;
}

}  // namespace vexa::platform

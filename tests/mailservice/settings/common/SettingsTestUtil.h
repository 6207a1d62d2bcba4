#pragma once
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"

namespace vexa::test {

inline const std::string kMailServiceKey = "\\Software\\VEXA Software\\MailService";
inline const std::string kCommonKey = kMailServiceKey + "\\Common";
inline const std::string kConnectionsKey = kMailServiceKey + "\\Connections";

// Every wait between the processes of a test ends after this at the latest.
inline constexpr std::chrono::milliseconds kProcessWaitLimit = std::chrono::seconds(30);

// A writable registry object on HKLM with the key open (created when missing).
inline platform::Registry openMachineKey(const std::string& aKey) {
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
    if (!reg.OpenKey(aKey, true)) throw std::runtime_error("cannot open " + aKey);
    return reg;
}

inline bool machineKeyExists(const std::string& aKey) {
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    return reg.KeyExists(aKey);
}

// aBody run in a forked child; its exit code is 0 when aBody returned, 1 when it raised
// (the message goes to stderr). The child dies with the test process, and a child still
// running when the object goes (a failed assertion returned early) is killed and reaped.
class ForkedChild {
  public:
    explicit ForkedChild(const std::function<void()>& aBody) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            int code = 0;
            try {
                if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
                    throw std::runtime_error("no parent");
                aBody();
            } catch (const std::exception& e) {
                ::fprintf(stderr, "child failed: %s\n", e.what());
                code = 1;
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
    }
    ~ForkedChild() {
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return pid_; }
    // True while the child has not ended.
    bool running() {
        if (reaped_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }
    // The child's exit code; -1 when it did not end within the limit (it is killed then)
    // or ended by a signal.
    int wait(std::chrono::milliseconds aLimit = kProcessWaitLimit) {
        const auto end = std::chrono::steady_clock::now() + aLimit;
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
            return -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// A one-byte signal between two processes over a pipe. A wait that gets nothing within
// the limit raises, so a side whose partner failed never hangs.
class Signal {
  public:
    Signal() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    }
    ~Signal() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void post() {
        const char c = 1;
        if (::write(fds_[1], &c, 1) != 1) throw std::runtime_error("signal write");
    }
    void wait(std::chrono::milliseconds aLimit = kProcessWaitLimit) {
        pollfd p{fds_[0], POLLIN, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(aLimit.count()));
        while (r < 0 && errno == EINTR);
        if (r != 1) throw std::runtime_error("signal not received in time");
        char c = 0;
        if (::read(fds_[0], &c, 1) != 1) throw std::runtime_error("signal read");
    }

  private:
    int fds_[2];
};

}  // namespace vexa::test

#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"

namespace vexa::test {

inline const std::string kMailServiceKey = "\\Software\\VEXA Software\\MailService";
inline const std::string kCommonKey = kMailServiceKey + "\\Common";
inline const std::string kConnectionsKey = kMailServiceKey + "\\Connections";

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

// Runs aBody in a forked child; the child's exit code is 0 when aBody returned, 1 when
// it raised (the message goes to stderr).
inline pid_t forkChild(const std::function<void()>& aBody) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            aBody();
        } catch (const std::exception& e) {
            ::fprintf(stderr, "child failed: %s\n", e.what());
            code = 1;
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    return pid;
}

// The child's exit code; -1 when it did not end within the limit (it is killed then).
inline int waitChild(pid_t aPid, std::chrono::milliseconds aLimit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + aLimit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = ::waitpid(aPid, &status, WNOHANG);
        if (r == aPid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(aPid, SIGKILL);
    ::waitpid(aPid, &status, 0);
    return -1;
}

// A one-byte signal between two processes over a pipe pair.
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
    void wait() {
        char c = 0;
        if (::read(fds_[0], &c, 1) != 1) throw std::runtime_error("signal read");
    }

  private:
    int fds_[2];
};

}  // namespace vexa::test

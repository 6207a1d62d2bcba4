#include "platform/sync/NamedMutex.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/Sandbox.h"

namespace vexa::platform {
namespace {

const char* kName = "Global\\_0F1E2D3C_4B5A_6978_8796_A5B4C3D2E1F0_";

// A forked child that takes the mutex, tells the parent through a pipe, then waits for
// a byte from the parent before it releases (or is killed before that).
class Holder {
public:
    explicit Holder(const std::string& name) {
        int up[2];
        int down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            NamedMutex m(name);
            const WaitResult r = m.Wait(5000);
            const char ok = (r == WaitResult::Signaled || r == WaitResult::Abandoned) ? 'y' : 'n';
            (void)!::write(up[1], &ok, 1);
            char c = 0;
            (void)!::read(down[0], &c, 1);
            m.Release();
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        up_ = up[0];
        down_ = down[1];
    }
    ~Holder() {
        ::close(up_);
        ::close(down_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool waitHeld() {
        char c = 0;
        return ::read(up_, &c, 1) == 1 && c == 'y';
    }
    void releaseAndExit() {
        const char c = 'r';
        (void)!::write(down_, &c, 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void killHard() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int up_ = -1;
    int down_ = -1;
};

TEST(NamedMutex, OwningThreadMayWaitAgainAndMustReleaseAsOften) {
    test::Sandbox sandbox;
    NamedMutex a(kName);
    NamedMutex b(kName);  // another object of the same name is the same mutex
    EXPECT_TRUE(a.created());
    EXPECT_FALSE(b.created());
    EXPECT_EQ(a.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(a.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(b.Wait(0), WaitResult::Signaled);

    // another thread sees it held until the third release
    auto otherWait = [&](std::uint32_t ms) {
        WaitResult r = WaitResult::Failed;
        std::thread t([&] {
            r = a.Wait(ms);
            if (r == WaitResult::Signaled) a.Release();
        });
        t.join();
        return r;
    };
    EXPECT_TRUE(a.Release());
    EXPECT_TRUE(b.Release());
    EXPECT_EQ(otherWait(30), WaitResult::Timeout);
    bool releasedByOther = true;
    std::thread([&] { releasedByOther = a.Release(); }).join();
    EXPECT_FALSE(releasedByOther);  // only the owner releases
    EXPECT_TRUE(a.Release());
    EXPECT_FALSE(a.Release());
    EXPECT_EQ(otherWait(1000), WaitResult::Signaled);
}

TEST(NamedMutex, ExcludesAnotherProcessUntilItReleases) {
    test::Sandbox sandbox;
    NamedMutex m(kName);
    Holder holder(kName);
    ASSERT_TRUE(holder.waitHeld());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m.Wait(150), WaitResult::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    holder.releaseAndExit();
    EXPECT_EQ(m.Wait(2000), WaitResult::Signaled);  // a clean release is no abandonment
    EXPECT_TRUE(m.Release());
}

TEST(NamedMutex, HolderKilledHardGivesTheMutexAsAbandoned) {
    test::Sandbox sandbox;
    NamedMutex m(kName);
    Holder holder(kName);
    ASSERT_TRUE(holder.waitHeld());
    EXPECT_EQ(m.Wait(20), WaitResult::Timeout);
    holder.killHard();
    EXPECT_EQ(m.Wait(2000), WaitResult::Abandoned);
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(m.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(m.Release());
}

TEST(NamedMutex, InfiniteWaitReturnsWhenTheHolderReleases) {
    test::Sandbox sandbox;
    NamedMutex m(kName);
    Holder holder(kName);
    ASSERT_TRUE(holder.waitHeld());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder.releaseAndExit();
    });
    EXPECT_EQ(m.Wait(), WaitResult::Signaled);
    releaser.join();
    EXPECT_TRUE(m.Release());
}

TEST(NamedMutex, NamesMapToSafeDistinctFilesUnderTheRunFolder) {
    test::Sandbox sandbox;
    const auto lockDir = sandbox.runDir() / "locks";
    EXPECT_EQ(NamedMutex::LockFileFor("Global\\plain-Name_1.x"), lockDir / "plain-Name_1.x.lock");
    const auto braces = NamedMutex::LockFileFor("Global\\{A-B}");
    const auto underscores = NamedMutex::LockFileFor("Global\\_A-B_");
    EXPECT_NE(braces, underscores);
    EXPECT_EQ(braces.parent_path(), lockDir);
    EXPECT_EQ(braces.filename().string().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.~"),
              std::string::npos);
    EXPECT_NE(NamedMutex::LockFileFor("../../etc/x").parent_path(), lockDir.parent_path().parent_path());
    EXPECT_EQ(NamedMutex::LockFileFor("../../etc/x").parent_path(), lockDir);
    EXPECT_NE(NamedMutex::LockFileFor("Mutex"), NamedMutex::LockFileFor("mutex"));  // names keep their case

    NamedMutex m("Global\\{A-B}");
    EXPECT_TRUE(std::filesystem::exists(braces));
    EXPECT_EQ(std::filesystem::status(braces).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0666));
    NamedMutexGuard g(m, 0);
    EXPECT_TRUE(g.owns());
}

}  // namespace
}  // namespace vexa::platform

#include "platform/sync/NamedMutex.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"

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

// The lock folder is open to every account: a FIFO there must not block the open, a
// link must not make a file at its target, each is replaced by a lock file of its own
// (also when put there after the mutex was opened); a folder is refused, never removed.
TEST(NamedMutex, WhatIsPlantedAtTheLockFileIsNeverFollowedOrWaitedOn) {
    enum class Planted { Fifo, DanglingLink, LinkToFile, Folder };
    for (const Planted planted : {Planted::Fifo, Planted::DanglingLink, Planted::LinkToFile, Planted::Folder}) {
        SCOPED_TRACE(static_cast<int>(planted));
        for (const bool beforeOpen : {true, false}) {
            SCOPED_TRACE(beforeOpen ? "before the open" : "before the wait");
            test::Sandbox sandbox;
            const auto lock = NamedMutex::LockFileFor(kName);
            const auto target = sandbox.root() / "target";
            std::filesystem::create_directories(lock.parent_path());
            if (planted == Planted::LinkToFile) std::ofstream(target) << "untouched\n";
            auto plant = [&] {
                std::filesystem::remove(lock);
                switch (planted) {
                    case Planted::Fifo: ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); break;
                    case Planted::DanglingLink:
                    case Planted::LinkToFile: std::filesystem::create_symlink(target, lock); break;
                    case Planted::Folder: std::filesystem::create_directories(lock / "inside"); break;
                }
            };
            std::optional<NamedMutex> m;
            if (beforeOpen) plant();
            if (planted == Planted::Folder && beforeOpen) {
                EXPECT_THROW(m.emplace(kName), NamedMutexError);
            } else {
                m.emplace(kName);
                if (!beforeOpen) plant();
                const auto start = std::chrono::steady_clock::now();
                // At once: a wait held up by what is planted would run out its 10 s.
                const WaitResult result = m->Wait(10000);
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9000));
                if (planted == Planted::Folder) {
                    EXPECT_EQ(result, WaitResult::Failed);
                } else {
                    EXPECT_EQ(result, WaitResult::Signaled);
                    EXPECT_TRUE(m->Release());
                    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lock)));
                }
            }
            if (planted == Planted::Folder) {
                EXPECT_TRUE(std::filesystem::is_directory(lock / "inside"));
            }
            if (planted == Planted::DanglingLink) {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
            if (planted == Planted::LinkToFile) {
                EXPECT_EQ(test::readFile(target), "untouched\n");
            }
        }
    }
    // The locks folder itself as a link: no lock file is made where it leads; the link is
    // moved aside and a folder made in its place.
    test::Sandbox sandbox;
    const auto elsewhere = sandbox.root() / "elsewhere";
    const auto folder = NamedMutex::LockFileFor(kName).parent_path();
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder);
    {
        NamedMutex m(kName);
        EXPECT_EQ(m.Wait(10000), WaitResult::Signaled);
        EXPECT_TRUE(m.Release());
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));
    int moved = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.parent_path()))
        if (e.path().filename().string().starts_with("locks.moved-")) {
            ++moved;
            EXPECT_EQ(std::filesystem::read_symlink(e.path()), elsewhere);
        }
    EXPECT_EQ(moved, 1);
}

}  // namespace
}  // namespace vexa::platform

// The run folder's locks as another local account meets them: a status lock or named
// mutex that someone else keeps holds nobody up beyond its bound, and a service's
// lifetime lock keeps a second copy out whatever became of its status file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <stop_token>
#include <thread>

#include "platform/service/ServiceStatusFile.h"
#include "platform/sync/NamedMutex.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"

using namespace vexa::platform;
using namespace std::chrono_literals;

namespace {

// `flock -x` on the file for as long as the test needs, started and seen holding it.
std::unique_ptr<vexa::test::ChildProcess> holdLock(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    auto holder = std::make_unique<vexa::test::ChildProcess>(
        std::vector<std::string>{"flock", "-x", file.string(), "sleep", "60"});
    EXPECT_TRUE(vexa::test::waitUntil([&] {
        const std::string locks = vexa::test::readFile("/proc/locks");
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && locks.find(":" + std::to_string(st.st_ino) + " ") != std::string::npos;
    })) << "the holder did not take " << file;
    return holder;
}

// A stop requested from another thread after `after`.
std::jthread stopAfter(std::stop_source& source, std::chrono::milliseconds after) {
    return std::jthread([&source, after] {
        std::this_thread::sleep_for(after);
        source.request_stop();
    });
}

}  // namespace

TEST(ServiceLockTest, AHeldStatusLockOrNamedMutexEndsTheWaitAtItsBoundOrAtOnceOnAStop) {
    vexa::test::Sandbox sandbox;
    const auto statusLock = std::filesystem::path(ServiceStatusFile::PathFor("Lk_Svc").string() + ".lock");
    NamedMutex mutex("Global\\Lk_Mutex");
    const auto holders = std::vector<std::shared_ptr<vexa::test::ChildProcess>>{holdLock(statusLock),
                                                                                  holdLock(mutex.lockFile())};

    auto t0 = std::chrono::steady_clock::now();
    const ServiceStatusFile::Lock timedOut("Lk_Svc", {}, 300ms);
    EXPECT_TRUE(timedOut.Busy());
    EXPECT_FALSE(timedOut.Stopped());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_EQ(timedOut.BusyText(), "the status lock " + statusLock.string() + " is held by another process");

    // Bounds far beyond the test's own: only the stop can end these waits in time.
    {
        std::stop_source stop;
        t0 = std::chrono::steady_clock::now();
        const auto stopper = stopAfter(stop, 200ms);
        const ServiceStatusFile::Lock stopped("Lk_Svc", stop.get_token(), 120s);
        EXPECT_TRUE(stopped.Stopped());
        EXPECT_TRUE(stopped.Busy());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    }
    {
        std::stop_source stop;
        t0 = std::chrono::steady_clock::now();
        const auto stopper = stopAfter(stop, 200ms);
        EXPECT_EQ(mutex.Wait(NamedMutex::Infinite, stop.get_token()), WaitResult::Timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    }

    // A report without the lock goes ahead only for a caller that holds the service
    // otherwise (its lifetime lock).
    const ServiceStatus running{ServiceState::Running, *IdentifyProcess(static_cast<std::uint32_t>(::getpid()))};
    std::string problem;
    bool busy = false;
    EXPECT_FALSE(ServiceStatusFile::WriteIfOwner("Lk_Svc", running, running.process, &problem, 0ms, false, &busy));
    EXPECT_TRUE(busy);
    EXPECT_EQ(problem, timedOut.BusyText());
    EXPECT_FALSE(ServiceStatusFile::ReadRaw("Lk_Svc"));
    EXPECT_TRUE(ServiceStatusFile::WriteIfOwner("Lk_Svc", running, running.process, nullptr, 0ms, true));
    EXPECT_EQ(ServiceStatusFile::ReadRaw("Lk_Svc")->process, running.process);
}

// Whatever a member of the group does to a running service's status, the status query
// names the running process and a second copy of the program refuses to run.
TEST(ServiceLockTest, ASecondCopyRefusesAndTheQueryReadsRunningWhateverBecameOfTheStatus) {
    enum class Done { Removed, Fifo, OtherProcess };
    for (const Done done : {Done::Removed, Done::Fifo, Done::OtherProcess}) {
        SCOPED_TRACE(static_cast<int>(done));
        vexa::test::Sandbox sandbox;
        vexa::test::ChildProcess first({VEXA_TEST_SERVICE_PROGRAM, "--name=Lk_Life"});
        ASSERT_TRUE(vexa::test::waitUntil([] {
            const auto raw = ServiceStatusFile::ReadRaw("Lk_Life");
            return raw && raw->state == ServiceState::Running;
        }));
        const ProcessIdentity process = ServiceStatusFile::ReadRaw("Lk_Life")->process;
        struct stat st {};
        ASSERT_EQ(::stat(ServiceStatusFile::LifetimeLockPathFor("Lk_Life").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        const auto status = ServiceStatusFile::PathFor("Lk_Life");
        std::filesystem::remove(status);
        if (done == Done::Fifo) {
            ASSERT_EQ(::mkfifo(status.c_str(), 0660), 0);
        }
        // A start that spawned a process which is gone by now.
        if (done == Done::OtherProcess) {
            ASSERT_TRUE(ServiceStatusFile::Write("Lk_Life", {ServiceState::StartPending, {999999, 1}}));
        }

        const ServiceStatus read = ServiceStatusFile::Read("Lk_Life");
        EXPECT_EQ(read.state, ServiceState::Running);
        EXPECT_EQ(read.process, process);

        const auto second = vexa::test::runCommand({VEXA_TEST_SERVICE_PROGRAM, "--name=Lk_Life"}, 30s);
        EXPECT_EQ(second.exitCode, 1) << second.output;
        EXPECT_NE(sandbox.eventLog().find("Service is already running in process " + std::to_string(process.pid)),
                  std::string::npos)
            << sandbox.eventLog();
        EXPECT_TRUE(ProcessMatches(process));

        // Asked through the status query's process, it stops and writes its status anew.
        ::kill(static_cast<pid_t>(read.process.pid), SIGTERM);
        EXPECT_EQ(first.wait(10000ms), 0);
        EXPECT_EQ(ServiceStatusFile::Read("Lk_Life").state, ServiceState::Stopped);
        EXPECT_FALSE(ServiceStatusFile::LifetimeHolder("Lk_Life"));
    }
}

// A group member plants a lifetime lock file of its own and holds it: the service takes
// no lock another account can open or hold, it puts its own file in that place and runs.
TEST(ServiceLockTest, APlantedLifetimeLockOfAnotherUserNeverKeepsTheServiceFromStarting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs another account to own the planted file";
    vexa::test::Sandbox sandbox;
    const auto path = ServiceStatusFile::LifetimeLockPathFor("Lk_Planted");
    std::filesystem::create_directories(path.parent_path());
    { std::ofstream(path) << "pid=1\nstarttime=1\n"; }
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const auto holder = holdLock(path);

    vexa::test::ChildProcess service({VEXA_TEST_SERVICE_PROGRAM, "--name=Lk_Planted"});
    EXPECT_TRUE(vexa::test::waitUntil([] { return ServiceStatusFile::Read("Lk_Planted").state == ServiceState::Running; }))
        << sandbox.eventLog();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ServiceStatusFile::LifetimeHolder("Lk_Planted")->pid, static_cast<std::uint32_t>(service.pid()));
    EXPECT_NE(sandbox.eventLog().find("The lifetime lock of Lk_Planted: " + path.string() +
                                      " belonged to another user; a new lock file took its place"),
              std::string::npos)
        << sandbox.eventLog();
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(10000ms), 0);
}

// The run folder's locks as another local account meets them: a status lock or named
// mutex that someone else keeps holds nobody up beyond its bound, and a service's
// lifetime lock keeps a second copy out whatever became of its status file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "platform/service/FileDescriptor.h"
#include "platform/service/ServiceStatusFile.h"
#include "platform/sync/KernelLocks.h"
#include "platform/sync/NamedMutex.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PassableFolders.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UnprivilegedRun.h"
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

// nobody stands in for the service user, its group for the service group, and a uid
// of no account for an administrator in that group.
constexpr uid_t kMember = 65533;

// The run folder as the units make it: the service user's and its group's (2770).
void layOutAsTheUnits(const vexa::test::Sandbox& sandbox, const vexa::test::UnprivilegedUser& service) {
    std::filesystem::permissions(sandbox.root(), std::filesystem::perms(0755));
    ASSERT_EQ(::chown(sandbox.runDir().c_str(), service.uid, service.gid), 0);
    ASSERT_EQ(::chmod(sandbox.runDir().c_str(), 02770), 0);
    std::ofstream(sandbox.eventLogFile()).flush();
    ASSERT_EQ(::chmod(sandbox.eventLogFile().c_str(), 0666), 0);
}

std::vector<std::string> asUser(uid_t uid, gid_t gid, const std::string& groups, std::vector<std::string> argv) {
    std::vector<std::string> line{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                  groups.empty() ? "--clear-groups" : "--groups=" + groups};
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

// What `look` returns when a member of the service group runs it: a thread of its own
// takes that member's rights (a thread's credentials are its own to the kernel) and ends.
template <class Look>
auto asGroupMember(gid_t group, Look look) {
    std::optional<decltype(look())> result;
    std::thread([&] {
        const gid_t groups[] = {group};
        if (::syscall(SYS_setgroups, 1, groups) == 0 && ::syscall(SYS_setresgid, kMember, kMember, kMember) == 0 &&
            ::syscall(SYS_setresuid, kMember, kMember, kMember) == 0)
            result = look();
    }).join();
    return result;
}

}  // namespace

TEST(ServiceLockTest, AHeldStatusLockOrNamedMutexEndsTheWaitAtItsBoundOrAtOnceOnAStop) {
    vexa::test::Sandbox sandbox;
    const auto statusLock = ServiceStatusFile::StatusLockPathFor("Lk_Svc");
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

// The service runs as its user; root runs the program by hand, with the status there and
// removed: it refuses, naming the service's process, and the live lock stays the file
// the service holds. A group member's query names that process, and its removal of the
// lock fails. A lock that root's own run leaves behind is replaced at the service
// user's next start.
TEST(ServiceLockTest, AnotherUsersRunNeverTakesALiveLifetimeLock) {
    std::string why;
    const auto service = vexa::test::NobodyUser(why);
    if (!service) GTEST_SKIP() << why;
    vexa::test::Sandbox sandbox;
    layOutAsTheUnits(sandbox, *service);
    const vexa::test::PassableFile program(VEXA_TEST_SERVICE_PROGRAM);
    const std::vector<std::string> run{program.path().string(), "--name=Lk_Users"};
    auto asService = [&] { return asUser(service->uid, service->gid, "", run); };
    auto running = [] {
        const auto raw = ServiceStatusFile::ReadRaw("Lk_Users");
        return raw && raw->state == ServiceState::Running;
    };
    // Entries (lines of the event log) that carry the text.
    auto logged = [&](const std::string& text) {
        int n = 0;
        std::istringstream log(sandbox.eventLog());
        for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
        return n;
    };

    auto first = std::make_unique<vexa::test::ChildProcess>(asService());
    ASSERT_TRUE(vexa::test::waitUntil(running)) << sandbox.eventLog();
    const ProcessIdentity process = ServiceStatusFile::ReadRaw("Lk_Users")->process;
    const auto lock = ServiceStatusFile::LifetimeLockPathFor("Lk_Users");
    struct stat held {};
    ASSERT_EQ(::stat(lock.c_str(), &held), 0);
    EXPECT_EQ(held.st_uid, service->uid);
    struct stat folder {};
    ASSERT_EQ(::stat(lock.parent_path().c_str(), &folder), 0);
    EXPECT_NE(folder.st_mode & S_ISVTX, 0u) << "the lock folder has no sticky bit";

    const std::string refused = "Service is already running in process " + std::to_string(process.pid);
    for (const bool statusRemoved : {false, true}) {
        SCOPED_TRACE(statusRemoved ? "status removed" : "status there");
        if (statusRemoved) std::filesystem::remove(ServiceStatusFile::PathFor("Lk_Users"));
        const int before = logged(refused);
        const auto byRoot = vexa::test::runCommand(run, 30s);
        EXPECT_EQ(byRoot.exitCode, 1) << byRoot.output << sandbox.eventLog();
        EXPECT_EQ(logged(refused), before + 1) << sandbox.eventLog();
        struct stat now {};
        ASSERT_EQ(::stat(lock.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, held.st_ino) << "the live lock was replaced";
        const auto holding = ExclusiveFlockOn(now.st_dev, now.st_ino);
        ASSERT_TRUE(holding) << "nobody holds the lock at its place";
        EXPECT_EQ(holding->pid, process.pid);
        EXPECT_EQ(logged("belonged to another user"), 0) << sandbox.eventLog();
    }
    EXPECT_TRUE(ProcessMatches(process));

    // A member of the group: its query names the service's process; it cannot remove the lock.
    const auto read = asGroupMember(service->gid, [] { return ServiceStatusFile::Read("Lk_Users"); });
    ASSERT_TRUE(read) << "the thread did not become the group member";
    EXPECT_EQ(read->state, ServiceState::Running);
    EXPECT_EQ(read->process, process);
    const auto removal = vexa::test::runCommand(
        asUser(kMember, kMember, std::to_string(service->gid), {"rm", "-f", lock.string()}), 30s);
    EXPECT_NE(removal.exitCode, 0) << removal.output;
    EXPECT_TRUE(std::filesystem::exists(lock));

    ::kill(static_cast<pid_t>(process.pid), SIGTERM);
    EXPECT_EQ(first->wait(10000ms), 0);
    first.reset();

    // Root runs it once and stops it: its lock, which nobody holds, is left behind.
    {
        vexa::test::ChildProcess byRoot(run);
        ASSERT_TRUE(vexa::test::waitUntil(running)) << sandbox.eventLog();
        ::kill(byRoot.pid(), SIGTERM);
        EXPECT_EQ(byRoot.wait(10000ms), 0);
    }
    struct stat left {};
    ASSERT_EQ(::stat(lock.c_str(), &left), 0);
    ASSERT_EQ(left.st_uid, 0u);
    const std::string replacedText =
        "The lifetime lock of Lk_Users: " + lock.string() + " belonged to another user; a new lock file took its place";
    const int replacedBefore = logged(replacedText);
    vexa::test::ChildProcess again(asService());
    EXPECT_TRUE(vexa::test::waitUntil(running)) << sandbox.eventLog();
    struct stat replaced {};
    ASSERT_EQ(::stat(lock.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_uid, service->uid);
    EXPECT_EQ(logged(replacedText), replacedBefore + 1) << sandbox.eventLog();
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait(10000ms), 0);
}

// A copy of an earlier version holds the lock where that version kept it, in the run
// folder itself: a new copy refuses and names it; once it is free the new copy runs and
// the old file goes.
TEST(ServiceLockTest, ALifetimeLockHeldAtItsEarlierPlaceKeepsASecondCopyOut) {
    vexa::test::Sandbox sandbox;
    const auto old = sandbox.runDir() / "LK_EARLIER.lifetime.lock";
    FileDescriptor earlier(::open(old.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(earlier.valid());
    ASSERT_EQ(::flock(earlier.get(), LOCK_EX | LOCK_NB), 0);

    const auto refused = vexa::test::runCommand({VEXA_TEST_SERVICE_PROGRAM, "--name=Lk_Earlier"}, 30s);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(sandbox.eventLog().find("Service is already running in process " + std::to_string(::getpid())),
              std::string::npos)
        << sandbox.eventLog();
    ASSERT_TRUE(ServiceStatusFile::LifetimeHolder("Lk_Earlier"));
    EXPECT_EQ(ServiceStatusFile::LifetimeHolder("Lk_Earlier")->pid, static_cast<std::uint32_t>(::getpid()));

    earlier.reset();
    vexa::test::ChildProcess service({VEXA_TEST_SERVICE_PROGRAM, "--name=Lk_Earlier"});
    EXPECT_TRUE(vexa::test::waitUntil([] { return ServiceStatusFile::Read("Lk_Earlier").state == ServiceState::Running; }))
        << sandbox.eventLog();
    EXPECT_FALSE(std::filesystem::exists(old));
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(10000ms), 0);
}

// What another process does to the run folder's files, as a member of the service group
// may: a status lock kept held, a status turned into a FIFO or removed, a program that
// lives on after its own stop, a huge update. The guardian never hangs on them, never
// kills or loses a healthy service, and never runs a second copy beside a live one.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/service/ProcessInfo.h"
#include "platform/service/ServiceStatusFile.h"
#include "platform/sync/KernelLocks.h"
#include "platform/sync/LockFolder.h"
#include "platform/sync/NamedMutex.h"
#include "tests/guardian/GuardianFixture.h"
#include "tests/support/PassableFolders.h"
#include "tests/support/UnprivilegedRun.h"

namespace vexa::test {

namespace {

using platform::ServiceState;
using platform::ServiceStatusFile;

// `flock -x` on the file for a minute, seen holding it before it is returned.
std::unique_ptr<ChildProcess> holdLock(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    auto holder = std::make_unique<ChildProcess>(std::vector<std::string>{"flock", "-x", file.string(), "sleep", "60"});
    EXPECT_TRUE(waitUntil([&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 &&
               readFile("/proc/locks").find(":" + std::to_string(st.st_ino) + " ") != std::string::npos;
    })) << "the holder did not take " << file;
    return holder;
}

// What /proc holds for a process, empty once it is gone (it may end while it is read).
std::string procFile(const std::string& pid, const char* what) {
    const std::string path = "/proc/" + pid + "/" + what;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Living processes whose command line carries "--name=<name>" (copies of the test
// service for that name, whoever started them) and that run on this test's run folder:
// tests beside this one may run services of the same name.
int liveCopies(const std::string& name) {
    const char* runDir = std::getenv("VEXA_RUN_DIR");
    const std::string ours = std::string("VEXA_RUN_DIR=") + (runDir ? runDir : "") + '\0';
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        if (procFile(pid, "cmdline").find(std::string("--name=") + name + '\0') == std::string::npos) continue;
        n += ('\0' + procFile(pid, "environ")).find('\0' + ours) != std::string::npos;
    }
    return n;
}

// The most copies seen alive at once over `span`.
int mostCopiesOver(const std::string& name, std::chrono::milliseconds span) {
    int most = 0;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        most = std::max(most, liveCopies(name));
        std::this_thread::sleep_for(20ms);
    }
    return most;
}

enum class HeldLock { Service, Guardian };

// The run and registry folders as the units lay them out, with the user nobody for the
// service user, its group for the service group, and a uid of no account for an
// administrator in that group; programs run as either with the units' umask.
class GuardianGroupMemberTest : public GuardianTest {
protected:
    static constexpr uid_t kMember = 65533;

    void SetUp() override {
        std::string why;
        const auto user = NobodyUser(why);
        if (!user) GTEST_SKIP() << why;
        service = *user;
        guardianProgram = std::make_unique<PassableFile>(VEXA_GUARDIAN_PROGRAM);
        serviceProgram = std::make_unique<PassableFile>(VEXA_TEST_SERVICE_PROGRAM);
        std::filesystem::permissions(sandbox.root(), std::filesystem::perms(0755));
        for (const auto& open : {sandbox.tempDir(), sandbox.root() / "config"})
            std::filesystem::permissions(open, std::filesystem::perms(01777));
        std::ofstream(sandbox.eventLogFile()).flush();
        ::chmod(sandbox.eventLogFile().c_str(), 0666);
        ASSERT_EQ(::chown(sandbox.runDir().c_str(), service.uid, service.gid), 0);
        ASSERT_EQ(::chmod(sandbox.runDir().c_str(), 02770), 0);
    }

    // The registry as the service user's and the group's, once this test has written it.
    void shareRegistry() {
        ASSERT_EQ(::chown(sandbox.registryDir().c_str(), service.uid, service.gid), 0);
        ASSERT_EQ(::chmod(sandbox.registryDir().c_str(), 02770), 0);
        for (const auto& f : std::filesystem::directory_iterator(sandbox.registryDir())) {
            ASSERT_EQ(::chown(f.path().c_str(), service.uid, service.gid), 0);
            ::chmod(f.path().c_str(), 0660);
        }
    }

    std::vector<std::string> as(bool member, const std::vector<std::string>& argv) const {
        const uid_t uid = member ? kMember : service.uid;
        const gid_t gid = member ? kMember : service.gid;
        std::vector<std::string> line{"/bin/sh", "-c", "umask 0007; exec \"$@\"", "sh", "setpriv",
                                      "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                      member ? "--groups=" + std::to_string(service.gid) : "--clear-groups"};
        line.insert(line.end(), argv.begin(), argv.end());
        return line;
    }
    CommandResult guardianAs(bool member, const std::string& aSwitch) {
        return runCommand(as(member, {guardianProgram->path().string(), aSwitch}), 30s);
    }
    CommandResult removeAs(bool member, const std::filesystem::path& file) {
        return runCommand(as(member, {"rm", "-f", file.string()}), 30s);
    }
    void startGuardianAsService() {
        guardian = std::make_unique<ChildProcess>(as(false, {guardianProgram->path().string()}),
                                                  (sandbox.root() / "guardian.out").string());
        ASSERT_TRUE(waitUntil([&] { return indexOf(std::string(Guardian) + " start") >= 0; }, 15000ms))
            << "the guardian did not start\n" << readFile(sandbox.root() / "guardian.out");
    }

    // The most guardian processes on this test's run folder alive at once over `span`.
    int mostGuardiansOver(std::chrono::milliseconds span) const {
        const std::string ours = "VEXA_RUN_DIR=" + sandbox.runDir().string() + '\0';
        const auto program = std::filesystem::canonical(guardianProgram->path());
        int most = 0;
        const auto until = std::chrono::steady_clock::now() + span;
        do {
            int n = 0;
            for (const auto& e : std::filesystem::directory_iterator("/proc")) {
                const std::string pid = e.path().filename().string();
                if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
                std::error_code ec;
                const auto exe = std::filesystem::read_symlink(e.path() / "exe", ec);
                if (ec || exe != program) continue;
                n += ('\0' + procFile(pid, "environ")).find('\0' + ours) != std::string::npos;
            }
            most = std::max(most, n);
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return most;
    }

    UnprivilegedUser service{};
    std::unique_ptr<PassableFile> guardianProgram, serviceProgram;
};

class GuardianHeldLockTest : public GuardianTest, public ::testing::WithParamInterface<HeldLock> {};

}  // namespace

// A child keeps the status lock of a guarded service or of the guardian itself: the
// killed service is started again or the skipped start is told once, another entry's
// /DISABLE takes effect, /STOP returns and the guardian stops, all within their bounds.
TEST_P(GuardianHeldLockTest, AHeldStatusLockHoldsNothingUp) {
    const bool own = GetParam() == HeldLock::Guardian;
    installService("Svc_HeldA");
    installService("Svc_HeldB");
    registerService("Svc_HeldA", 1);
    registerService("Svc_HeldB", 1);
    ASSERT_EQ(runGuardian({"/INSTALL", "/SILENT"}).exitCode, 0);
    ASSERT_EQ(runGuardian({"/START"}).exitCode, 0);
    ASSERT_TRUE(waitForState(Guardian, ServiceState::Running));
    ASSERT_TRUE(waitForState("Svc_HeldA", ServiceState::Running));
    ASSERT_TRUE(waitForState("Svc_HeldB", ServiceState::Running));
    const auto guardianProcess = serviceProcess(Guardian);
    struct EndGuardian {
        platform::ProcessIdentity process;
        ~EndGuardian() { platform::TerminateVerified(process); }
    } endGuardian{guardianProcess};

    const std::string lockA = ServiceStatusFile::StatusLockPathFor("Svc_HeldA").string();
    const auto holder = holdLock(own ? ServiceStatusFile::StatusLockPathFor(Guardian).string() : lockA);
    const std::string skipped = "Svc_HeldA is not started for now: the status lock " + lockA + " is held by another process";

    const auto killed = serviceProcess("Svc_HeldA");
    ASSERT_NE(killed.pid, 0u);
    ::kill(static_cast<pid_t>(killed.pid), SIGKILL);
    if (own) {
        EXPECT_TRUE(waitUntil([&] {
            const auto now = serviceProcess("Svc_HeldA");
            return serviceState("Svc_HeldA") == ServiceState::Running && now.pid != 0 && !(now == killed);
        }, 7000ms)) << "not started again within 7 s\n" << sandbox.eventLog();
    } else {
        EXPECT_TRUE(waitUntil([&] { return count(skipped) == 1; }, 7000ms)) << "not told within 7 s\n" << sandbox.eventLog();
    }

    const auto b = serviceProcess("Svc_HeldB");
    ASSERT_EQ(runGuardian({"/DISABLE:Svc_HeldB"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(b); }, 3000ms))
        << "/DISABLE of another entry took more than 3 s\n" << sandbox.eventLog();

    const auto t0 = std::chrono::steady_clock::now();
    const auto stop = runGuardian({"/STOP"});
    EXPECT_EQ(stop.exitCode, 0) << stop.output << sandbox.eventLog();
    EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(guardianProcess); },
                          std::chrono::duration_cast<std::chrono::milliseconds>(t0 + 10s - std::chrono::steady_clock::now())))
        << "the guardian did not stop within 10 s\n" << sandbox.eventLog();
    EXPECT_EQ(serviceState("Svc_HeldA"), ServiceState::Stopped);
    EXPECT_EQ(liveCopies("Svc_HeldA"), 0);
    // Told once for the whole time the lock was held, however many cycles were skipped.
    EXPECT_EQ(count(skipped), own ? 0 : 1) << sandbox.eventLog();
}

INSTANTIATE_TEST_SUITE_P(Held, GuardianHeldLockTest, ::testing::Values(HeldLock::Service, HeldLock::Guardian),
                         [](const ::testing::TestParamInfo<HeldLock>& info) {
                             return std::string(info.param == HeldLock::Service ? "ServiceLock" : "GuardianLock");
                         });

// A running service's status turned into a FIFO (with the kill bit) or removed (without
// it): the service runs on as the same process, nothing reads it as stopped, and the
// guardian's stop reaches it.
TEST_F(GuardianTest, AServiceWhoseStatusCannotBeReadRunsOnAndIsStopped) {
    struct Case {
        const char* name;
        bool fifo;
        std::int32_t properties;
    };
    for (const Case c : {Case{"Svc_UnreadK", true, 1}, Case{"Svc_UnreadN", false, 0}}) {
        installService(c.name);
        registerService(c.name, 1, c.properties);
    }
    startGuardian();
    std::map<std::string, platform::ProcessIdentity> running;
    for (const char* name : {"Svc_UnreadK", "Svc_UnreadN"}) {
        ASSERT_TRUE(waitForState(name, ServiceState::Running));
        running[name] = serviceProcess(name);
    }
    for (const Case c : {Case{"Svc_UnreadK", true, 1}, Case{"Svc_UnreadN", false, 0}}) {
        const auto status = ServiceStatusFile::PathFor(c.name);
        std::filesystem::remove(status);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(status.c_str(), 0660), 0);
        }
    }
    // Several times the bound after which a program that lives on past its stop is
    // killed (one second with the tests' stop interval).
    EXPECT_LE(mostCopiesOver("Svc_UnreadK", 5000ms), 1);
    for (const auto& [name, process] : running) {
        EXPECT_TRUE(platform::ProcessMatches(process)) << name << "\n" << sandbox.eventLog();
        EXPECT_EQ(count(name + " started"), 1) << sandbox.eventLog();
        EXPECT_EQ(liveCopies(name), 1);
        for (const auto& e : entries()) EXPECT_FALSE(e.message.starts_with(name + " reported its stop")) << e.message;
    }

    ASSERT_EQ(stopGuardian(10000ms), 0);
    for (const auto& [name, process] : running) {
        EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(process); }, 3000ms)) << name << " left running";
        EXPECT_EQ(count(name + " stopped"), 1) << sandbox.eventLog();
    }
}

// A program that reports its stop and lives on, holding its lifetime lock as the
// service host does: neither a new worker for its entry (/DISABLE, /ENABLE) nor a new
// guardian run starts a second copy; the one copy is told once per worker.
TEST_F(GuardianTest, AProgramLivingOnAfterItsStopGetsNoCopyFromANewWorkerOrGuardian) {
    const std::string name = "Svc_Linger";
    const auto status = ServiceStatusFile::PathFor(name).string();
    const auto lifetime = ServiceStatusFile::LifetimeLockPathFor(name).string();
    const auto script = sandbox.root() / "linger.sh";
    const auto pids = sandbox.root() / "linger.pids";
    // Every copy ever started, living or not; the most living at once over a span.
    auto mostLivingOver = [&](std::chrono::milliseconds span) {
        int most = 0;
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            int living = 0;
            std::ifstream in(pids);
            for (std::uint32_t pid = 0; in >> pid;) living += platform::ProcessExists(pid);
            most = std::max(most, living);
            std::this_thread::sleep_for(20ms);
        }
        return most;
    };
    std::ofstream(script) << "#!/bin/sh\n"
                          << "STATUS() { printf 'state=%s\\npid=%s\\nstarttime=%s\\n' \"$1\" \"$2\" \"$3\" > '" << status
                          << ".new' && mv '" << status << ".new' '" << status << "'; }\n"
                          // The started process becomes flock(1), which takes the lock
                          // itself (the one the kernel names) and runs the rest beside it.
                          << "if [ -z \"$LOCKED\" ]; then umask 077; LOCKED=1 exec flock -n -o '" << lifetime
                          << "' \"$0\"; fi\n"
                          << "P=$PPID; ST=$(cut -d' ' -f22 /proc/$P/stat)\n"
                          << "echo $P >> '" << pids.string() << "'\n"
                          << "STATUS 4 $P \"$ST\"\nsleep 1\nSTATUS 1 0 0\n"
                          << "I=0; while [ $I -lt 120 ] && kill -0 $P 2>/dev/null; do sleep 0.5; I=$((I+1)); done\n";
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    installService(name, "", script.string());
    registerService(name, 1, 0);

    startGuardian();
    ASSERT_TRUE(waitUntil([&] { return ServiceStatusFile::ReadRaw(name) &&
                                       ServiceStatusFile::ReadRaw(name)->state == ServiceState::Stopped; }));
    const auto lingering = ServiceStatusFile::LifetimeHolder(name);
    ASSERT_TRUE(lingering);
    struct End {
        platform::ProcessIdentity process;
        ~End() { platform::TerminateVerified(process); }
    } end{*lingering};

    ASSERT_EQ(runGuardian({"/DISABLE:" + name}).exitCode, 0);
    ASSERT_EQ(runGuardian({"/ENABLE:" + name}).exitCode, 0);
    EXPECT_LE(mostLivingOver(5000ms), 1) << sandbox.eventLog();
    ASSERT_EQ(stopGuardian(10000ms), 0);
    startGuardian();
    EXPECT_LE(mostLivingOver(5000ms), 1) << sandbox.eventLog();
    EXPECT_TRUE(platform::ProcessMatches(*lingering));
    EXPECT_EQ(count(name + " started"), 1) << sandbox.eventLog();
    const std::string told = name + " reported its stop, but its process " + std::to_string(lingering->pid) +
                             " still runs; it is not started again before that process has ended";
    EXPECT_GE(count(told), 2) << sandbox.eventLog();
    for (const auto& e : entries()) EXPECT_EQ(e.message.find("could not be started"), std::string::npos) << e.message;
}

// Nothing names the running guardian (its status a FIFO, its lifetime lock file
// removed): /STOP says it cannot find it, never success, and the guardian runs on.
TEST_F(GuardianTest, StopWithoutAReadableStatusNeverReportsSuccess) {
    ASSERT_EQ(runGuardian({"/INSTALL", "/SILENT"}).exitCode, 0);
    ASSERT_EQ(runGuardian({"/START"}).exitCode, 0);
    ASSERT_TRUE(waitForState(Guardian, ServiceState::Running));
    const auto guardianProcess = serviceProcess(Guardian);
    struct EndGuardian {
        platform::ProcessIdentity process;
        ~EndGuardian() { platform::TerminateVerified(process); }
    } endGuardian{guardianProcess};
    const auto status = ServiceStatusFile::PathFor(Guardian);
    std::filesystem::remove(status);
    ASSERT_EQ(::mkfifo(status.c_str(), 0660), 0);
    std::filesystem::remove(ServiceStatusFile::LifetimeLockPathFor(Guardian));

    const auto stop = runGuardian({"/STOP"});
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_NE(stop.output.find("VEXA_Services_Guardian: cannot find the running guardian (its status " +
                               status.string() + " cannot be read)"),
              std::string::npos)
        << stop.output;
    EXPECT_TRUE(platform::ProcessMatches(guardianProcess));
}

// /START while another process keeps the guardian's status lock: it ends within the
// lock's bound with exit code 1 and says why; no guardian is started.
TEST_F(GuardianTest, StartWhileTheStatusLockIsHeldFailsWithAMessage) {
    ASSERT_EQ(runGuardian({"/INSTALL", "/SILENT"}).exitCode, 0);
    const std::string lock = ServiceStatusFile::StatusLockPathFor(Guardian).string();
    const auto holder = holdLock(lock);
    const auto start = runGuardian({"/START"});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_NE(start.output.find("VEXA_Services_Guardian could not be started: the status lock " + lock +
                                " is held by another process"),
              std::string::npos)
        << start.output;
    EXPECT_EQ(serviceState(Guardian), ServiceState::Stopped);
    EXPECT_EQ(indexOf(std::string(Guardian) + " start"), -1);
}

// A guardian killed hard and started again adopts the running service; its status
// removed then, the service still has one copy, which the guardian's stop ends.
TEST_F(GuardianTest, AnAdoptedServiceWithItsStatusRemovedKeepsOneCopy) {
    installService("Svc_Adopted");
    registerService("Svc_Adopted", 1);
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_Adopted", ServiceState::Running));
    const auto process = serviceProcess("Svc_Adopted");
    ::kill(guardian->pid(), SIGKILL);
    guardian->wait(5000ms);
    startGuardian();
    std::this_thread::sleep_for(1500ms);  // the new guardian's first cycles see it running
    std::filesystem::remove(ServiceStatusFile::PathFor("Svc_Adopted"));
    EXPECT_LE(mostCopiesOver("Svc_Adopted", 10000ms), 1) << sandbox.eventLog();
    EXPECT_TRUE(platform::ProcessMatches(process));
    ASSERT_EQ(stopGuardian(10000ms), 0);
    EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(process); }, 3000ms)) << sandbox.eventLog();
    EXPECT_EQ(liveCopies("Svc_Adopted"), 0);
}

// Under the units' folder modes a member of the service group removes a running
// service's status, but none of the locks a process holds (its lifetime and status
// locks, a named mutex of the service user): the removal fails and the file stays.
// Then the member and root each run the program once, and the guardian is restarted:
// one copy over 10 s, its lock still the file the service holds.
TEST_F(GuardianGroupMemberTest, AGroupMemberRemovesNoHeldLockAndGetsNoSecondCopy) {
    installService("Svc_Member", "", serviceProgram->path().string());
    registerService("Svc_Member", 1);
    shareRegistry();
    startGuardianAsService();
    ASSERT_TRUE(waitForState("Svc_Member", ServiceState::Running)) << sandbox.eventLog();
    const auto process = serviceProcess("Svc_Member");
    struct End {
        platform::ProcessIdentity process;
        ~End() { platform::TerminateVerified(process); }
    } end{process};
    const auto mutexFile = platform::NamedMutex::LockFileFor("Global\\SVC_MEMBER");
    const auto mutexHolder = std::make_unique<ChildProcess>(as(false, {"flock", "-x", mutexFile.string(), "sleep", "60"}));
    ASSERT_TRUE(waitUntil([&] {
        struct stat st {};
        return ::stat(mutexFile.c_str(), &st) == 0 && platform::ExclusiveFlockOn(st.st_dev, st.st_ino);
    })) << "the service user did not take the named mutex";

    const struct {
        std::filesystem::path file;
        bool removable;
    } rows[] = {{ServiceStatusFile::PathFor("Svc_Member"), true},
                {ServiceStatusFile::LifetimeLockPathFor("Svc_Member"), false},
                {ServiceStatusFile::StatusLockPathFor("Svc_Member"), false},
                {mutexFile, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.string());
        struct stat before {}, after {};
        ASSERT_EQ(::stat(row.file.c_str(), &before), 0);
        const auto removal = removeAs(true, row.file);
        if (row.removable) {
            EXPECT_EQ(removal.exitCode, 0) << removal.output;
            EXPECT_FALSE(std::filesystem::exists(row.file));
        } else {
            EXPECT_NE(removal.exitCode, 0) << removal.output;
            ASSERT_EQ(::stat(row.file.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }

    const std::vector<std::string> run{serviceProgram->path().string(), "--name=Svc_Member"};
    for (const bool member : {true, false}) {
        const auto once = member ? runCommand(as(true, run), 30s) : runCommand(run, 30s);
        EXPECT_EQ(once.exitCode, 1) << (member ? "member: " : "root: ") << once.output << sandbox.eventLog();
    }
    ::kill(guardian->pid(), SIGKILL);
    guardian->wait(5000ms);
    startGuardianAsService();
    EXPECT_LE(mostCopiesOver("Svc_Member", 10000ms), 1) << sandbox.eventLog();
    EXPECT_TRUE(platform::ProcessMatches(process));
    struct stat lock {};
    ASSERT_EQ(::stat(ServiceStatusFile::LifetimeLockPathFor("Svc_Member").c_str(), &lock), 0);
    const auto holding = platform::ExclusiveFlockOn(lock.st_dev, lock.st_ino);
    ASSERT_TRUE(holding) << "the live lock is no longer the file at its place";
    EXPECT_EQ(holding->pid, process.pid);
    EXPECT_EQ(count("Svc_Member started"), 1) << sandbox.eventLog();
}

// A member of the service group and the guardian: its /START finds a running guardian
// of the service user running (also with the guardian's status a FIFO and its lock's
// removal refused), its /STOP of that guardian is refused at once, its /START after
// the service user's run is refused naming the lock left behind, and with that lock
// gone its own /START and /STOP work.
TEST_F(GuardianGroupMemberTest, AGroupMembersStartAndStopOfTheGuardian) {
    // Installed from the copy both users may run: a /START runs the program the service
    // record names, and the build's own may lie in a folder only root can enter.
    ASSERT_EQ(runCommand({guardianProgram->path().string(), "/INSTALL", "/SILENT"}, 30s).exitCode, 0);
    shareRegistry();
    const std::string started = std::string(Guardian) + " start";
    ASSERT_EQ(guardianAs(false, "/START").exitCode, 0);
    ASSERT_TRUE(waitForState(Guardian, ServiceState::Running)) << sandbox.eventLog();
    const auto byService = serviceProcess(Guardian);
    struct End {
        platform::ProcessIdentity process;
        ~End() { platform::TerminateVerified(process); }
    } end{byService};

    auto start = guardianAs(true, "/START");
    EXPECT_EQ(start.exitCode, 0) << start.output;
    const auto stop = guardianAs(true, "/STOP");
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_NE(stop.output.find(std::string(Guardian) + " runs as another user in process " +
                               std::to_string(byService.pid) + ", which this user may not stop"),
              std::string::npos)
        << stop.output;

    const auto status = ServiceStatusFile::PathFor(Guardian);
    const auto lifetime = ServiceStatusFile::LifetimeLockPathFor(Guardian);
    EXPECT_EQ(removeAs(true, status).exitCode, 0);
    EXPECT_EQ(runCommand(as(true, {"mkfifo", "-m", "660", status.string()})).exitCode, 0);
    EXPECT_NE(removeAs(true, lifetime).exitCode, 0);
    start = guardianAs(true, "/START");
    EXPECT_EQ(start.exitCode, 0) << start.output;
    // A copy spawned by the /START exists by the time it returns.
    EXPECT_LE(mostGuardiansOver(2000ms), 1) << sandbox.eventLog();
    EXPECT_EQ(count(started), 1) << sandbox.eventLog();
    EXPECT_TRUE(platform::ProcessMatches(byService));

    ASSERT_EQ(guardianAs(false, "/STOP").exitCode, 0) << sandbox.eventLog();
    ASSERT_TRUE(waitUntil([&] { return !platform::ProcessMatches(byService); }, 10000ms));
    start = guardianAs(true, "/START");
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_NE(start.output.find(std::string(Guardian) + " could not be started: its lifetime lock " +
                                lifetime.string() + " belongs to another user and cannot be replaced by this one"),
              std::string::npos)
        << start.output;
    EXPECT_EQ(count(started), 1) << sandbox.eventLog();

    ASSERT_EQ(removeAs(false, lifetime).exitCode, 0);
    start = guardianAs(true, "/START");
    EXPECT_EQ(start.exitCode, 0) << start.output;
    ASSERT_TRUE(waitForState(Guardian, ServiceState::Running)) << sandbox.eventLog();
    const auto byMember = serviceProcess(Guardian);
    end.process = byMember;
    struct stat proc {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(byMember.pid)).c_str(), &proc), 0);
    EXPECT_EQ(proc.st_uid, kMember);
    EXPECT_EQ(guardianAs(true, "/STOP").exitCode, 0) << sandbox.eventLog();
    EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(byMember); }, 10000ms));
}

// Eight guardians started at once as the service user: one runs and starts the one
// service; the others end, and no second copy of either runs.
TEST_F(GuardianGroupMemberTest, EightGuardiansStartedAtOnceGiveOneGuardianAndOneService) {
    installService("Svc_Eight", "", serviceProgram->path().string());
    registerService("Svc_Eight", 1);
    shareRegistry();
    std::vector<std::unique_ptr<ChildProcess>> guardians;
    for (int i = 0; i < 8; ++i)
        guardians.push_back(std::make_unique<ChildProcess>(as(false, {guardianProgram->path().string()})));
    ASSERT_TRUE(waitUntil([&] {
        int living = 0;
        for (auto& g : guardians) living += g->running();
        return living <= 1;
    }, 30000ms)) << sandbox.eventLog();
    ASSERT_TRUE(waitForState("Svc_Eight", ServiceState::Running)) << sandbox.eventLog();
    EXPECT_EQ(mostGuardiansOver(3000ms), 1) << sandbox.eventLog();
    EXPECT_EQ(mostCopiesOver("Svc_Eight", 2000ms), 1) << sandbox.eventLog();
    EXPECT_EQ(count("Svc_Eight started"), 1) << sandbox.eventLog();
    for (auto& g : guardians)
        if (g->running()) {
            ::kill(g->pid(), SIGTERM);
            EXPECT_EQ(g->wait(15000ms), 0) << sandbox.eventLog();
        }
    EXPECT_TRUE(waitUntil([&] { return liveCopies("Svc_Eight") == 0; }, 5000ms));
}

namespace {

struct PlantedLockCase {
    const char* name;
    bool asService;  // the guardian as the service user (the unit), else as root
    bool hidden;     // /proc mounted hidepid=invisible for the guardian and its services
};

class GuardianPlantedLifetimeLockTest : public GuardianGroupMemberTest,
                                        public ::testing::WithParamInterface<PlantedLockCase> {
protected:
    void SetUp() override {
        GuardianGroupMemberTest::SetUp();
        if (IsSkipped() || !GetParam().hidden) return;
        if (runCommand({"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                        "mount -t proc -o hidepid=invisible proc /proc"},
                       30s)
                .exitCode != 0)
            GTEST_SKIP() << "no mount namespace with its own /proc may be made here";
    }

    // The guardian in the foreground as the row has it.
    void startGuardianAsRow() {
        std::vector<std::string> line;
        if (GetParam().hidden)
            line = {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                    "mount -t proc -o hidepid=invisible proc /proc && exec \"$@\"", "sh"};
        const std::vector<std::string> program{guardianProgram->path().string()};
        const auto run = GetParam().asService ? as(false, program) : program;
        line.insert(line.end(), run.begin(), run.end());
        guardian = std::make_unique<ChildProcess>(line, (sandbox.root() / "guardian.out").string());
        ASSERT_TRUE(waitUntil([&] { return indexOf(std::string(Guardian) + " start") >= 0; }, 15000ms))
            << "the guardian did not start\n" << readFile(sandbox.root() / "guardian.out");
    }

    // A member's 0600 file at `file` whose text names `named`; held by the member's
    // flock(1) for a minute when `held` (the process returned, seen holding it).
    std::unique_ptr<ChildProcess> plant(const std::filesystem::path& file, const platform::ProcessIdentity& named,
                                        bool held) {
        const std::string text = "umask 077; printf 'pid=%s\\nstarttime=%s\\n' " + std::to_string(named.pid) + " " +
                                 std::to_string(named.startTime) + " > '" + file.string() + "'";
        if (!held) {
            EXPECT_EQ(runCommand(as(true, {"/bin/sh", "-c", text}), 30s).exitCode, 0);
            return nullptr;
        }
        auto holder = std::make_unique<ChildProcess>(
            as(true, {"/bin/sh", "-c", text + " && exec flock -x '" + file.string() + "' sleep 60"}));
        EXPECT_TRUE(waitUntil([&] {
            struct stat st {};
            const auto kernel = ::stat(file.c_str(), &st) == 0 ? platform::ExclusiveFlockOn(st.st_dev, st.st_ino)
                                                               : std::nullopt;
            return kernel && kernel->pid == static_cast<std::uint32_t>(holder->pid());
        })) << "the member did not take " << file;
        return holder;
    }

    // Entries from `from` on whose text begins with the service's name.
    std::vector<std::string> entriesOf(const std::string& name, std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto all = entries();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].message.starts_with(name + " ")) out.push_back(all[i].message);
        return out;
    }
    std::string joined(const std::vector<std::string>& texts) const {
        std::string out;
        for (const auto& t : texts) out += t + "\n";
        return out;
    }
};

}  // namespace

// Lifetime locks planted by a member of the service group, whose text names a process of
// root's (a `sleep`): held at the earlier place beside a running service, held in locks/
// before a service's first start, free at both places. Whoever runs the guardian and
// whatever /proc shows, no process is signalled but the service's own (the root `sleep`
// and the member's holders live on through /DISABLE), each held lock is told once while
// it holds, no program is started beside it, and the service runs as soon as it ends.
TEST_P(GuardianPlantedLifetimeLockTest, APlantedLifetimeLockNeverDecidesASignalAndKeepsTheServiceOutOnlyWhileHeld) {
    const std::string old = "Svc_PlOld", fresh = "Svc_PlNew", free = "Svc_PlFree", text = "Svc_PlText";
    for (const auto& name : {old, fresh, free, text}) {
        installService(name, "", serviceProgram->path().string());
        registerService(name, 1, 1);
    }
    shareRegistry();
    ChildProcess victim({"sleep", "120"});
    ASSERT_TRUE(waitUntil([&] { return platform::IdentifyProcess(static_cast<std::uint32_t>(victim.pid())).has_value(); }));
    const auto sleeper = *platform::IdentifyProcess(static_cast<std::uint32_t>(victim.pid()));
    ASSERT_TRUE(platform::LockFolder::Open().fd.valid());
    const auto oldPlace = [&](const std::string& name) {
        return ServiceStatusFile::RunDir() / (ServiceStatusFile::FileStem(name) + ".lifetime.lock");
    };
    // Before the guardian: a held lock in locks/, free ones at both places, and a status
    // that names root's `sleep` as the running service.
    auto holderNew = plant(ServiceStatusFile::LifetimeLockPathFor(fresh), sleeper, true);
    plant(ServiceStatusFile::LifetimeLockPathFor(free), sleeper, false);
    plant(oldPlace(free), sleeper, false);
    ASSERT_EQ(runCommand(as(true, {"/bin/sh", "-c",
                                   "printf 'state=4\\npid=" + std::to_string(sleeper.pid) + "\\nstarttime=" +
                                       std::to_string(sleeper.startTime) + "\\n' > '" +
                                       ServiceStatusFile::PathFor(text).string() + "'"}),
                         30s).exitCode,
              0);

    startGuardianAsRow();
    ASSERT_TRUE(waitForState(old, ServiceState::Running)) << sandbox.eventLog();
    ASSERT_TRUE(waitForState(free, ServiceState::Running)) << sandbox.eventLog();
    const auto running = serviceProcess(old);
    EXPECT_FALSE(std::filesystem::exists(oldPlace(free))) << "the free file at the earlier place was left";

    // Beside the running service, a member holds a file at the earlier place; then the
    // entries are disabled: the service stops, nothing else is signalled.
    auto holderOld = plant(oldPlace(old), sleeper, true);
    ASSERT_EQ(guardianAs(false, "/DISABLE:" + old).exitCode, 0);
    ASSERT_EQ(guardianAs(false, "/DISABLE:" + text).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(running); }, 10000ms)) << sandbox.eventLog();
    std::this_thread::sleep_for(3000ms);  // past the wait for a program that outlives its stop
    EXPECT_TRUE(platform::ProcessMatches(sleeper)) << "root's sleep was signalled\n" << sandbox.eventLog();
    EXPECT_TRUE(holderOld->running()) << sandbox.eventLog();
    EXPECT_TRUE(holderNew->running()) << sandbox.eventLog();
    for (const auto& e : entries()) EXPECT_EQ(e.message.find("it was killed"), std::string::npos) << e.message;

    // Enabled again while the member holds it: told once in 5 s, not started.
    const std::size_t enabled = entries().size();
    ASSERT_EQ(guardianAs(false, "/ENABLE:" + old).exitCode, 0);
    std::this_thread::sleep_for(5000ms);
    const auto toldOld = entriesOf(old, enabled);
    ASSERT_EQ(toldOld.size(), 1u) << joined(toldOld) << sandbox.eventLog();
    EXPECT_NE(toldOld.front().find("process " + std::to_string(holderOld->pid())), std::string::npos) << toldOld.front();
    const auto toldNew = entriesOf(fresh);
    ASSERT_EQ(toldNew.size(), 1u) << joined(toldNew) << sandbox.eventLog();
    EXPECT_EQ(toldNew.front(), fresh + " is not started for now: process " + std::to_string(holderNew->pid()) +
                                   " holds its lifetime lock " + ServiceStatusFile::LifetimeLockPathFor(fresh).string());
    EXPECT_EQ(count(fresh + " started"), 0);
    EXPECT_EQ(liveCopies(fresh), 0);
    EXPECT_EQ(liveCopies(old), 0);

    // Each runs as soon as its holder ends.
    holderOld.reset();
    holderNew.reset();
    EXPECT_TRUE(waitForState(old, ServiceState::Running, 5000ms)) << sandbox.eventLog();
    EXPECT_TRUE(waitForState(fresh, ServiceState::Running, 5000ms)) << sandbox.eventLog();
    EXPECT_EQ(count(fresh + " started"), 1) << sandbox.eventLog();
    EXPECT_TRUE(platform::ProcessMatches(sleeper));
    ASSERT_EQ(stopGuardian(15000ms), 0);
    EXPECT_TRUE(platform::ProcessMatches(sleeper));
}

INSTANTIATE_TEST_SUITE_P(Planted, GuardianPlantedLifetimeLockTest,
                         ::testing::Values(PlantedLockCase{"Root", false, false}, PlantedLockCase{"RootHiddenProc", false, true},
                                           PlantedLockCase{"ServiceUser", true, false},
                                           PlantedLockCase{"ServiceUserHiddenProc", true, true}),
                         [](const ::testing::TestParamInfo<PlantedLockCase>& info) { return std::string(info.param.name); });

// A file, a FIFO or a link at the lock folder's place, put there by a member of the
// service group: moved aside whole (a link never followed), told once, a lock folder
// made, and the guarded service runs.
TEST_F(GuardianTest, WhateverIsAtTheLockFolderPlaceIsMovedAsideAndTheServicesRun) {
    const auto locks = platform::LockFolder::Path();
    const auto elsewhere = sandbox.root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    installService("Svc_Folder");
    registerService("Svc_Folder", 1);
    for (const char* kind : {"file", "FIFO", "link"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(locks);
        for (const auto& e : std::filesystem::directory_iterator(locks.parent_path()))
            if (e.path().filename().string().starts_with("locks.moved-")) std::filesystem::remove(e.path());
        const std::string kindText = kind == std::string("file") ? "a file" : kind == std::string("FIFO") ? "a FIFO" : "a link";
        if (kindText == "a file") std::ofstream(locks) << "kept\n";
        if (kindText == "a FIFO") { ASSERT_EQ(::mkfifo(locks.c_str(), 0660), 0); }
        if (kindText == "a link") std::filesystem::create_directory_symlink(elsewhere, locks);
        const std::size_t before = entries().size();
        startGuardian();
        EXPECT_TRUE(waitForState("Svc_Folder", ServiceState::Running)) << sandbox.eventLog();
        ASSERT_EQ(stopGuardian(15000ms), 0);
        int told = 0;
        const auto all = entries();
        for (std::size_t i = before; i < all.size(); ++i)
            told += all[i].message.starts_with(locks.string() + " was " + kindText + "; it was moved to " +
                                               locks.string() + ".moved-");
        EXPECT_EQ(told, 1) << sandbox.eventLog();
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(locks)));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "a lock was made where the link led";
        int moved = 0;
        for (const auto& e : std::filesystem::directory_iterator(locks.parent_path())) {
            if (!e.path().filename().string().starts_with("locks.moved-")) continue;
            ++moved;
            if (kindText == "a file") { EXPECT_EQ(readFile(e.path()), "kept\n"); }
            if (kindText == "a link") { EXPECT_EQ(std::filesystem::read_symlink(e.path()), elsewhere); }
        }
        EXPECT_EQ(moved, 1);
    }
}

// A valid update of 2 GiB, and the guardian's stop while it is being copied: the stop is
// not held up by the copy, the copy is dropped, the old program stays, nothing starts.
TEST_F(GuardianTest, AStopDuringAHugeUpdateCopyDropsTheCopy) {
    const auto bin = sandbox.root() / "bin";
    const auto program = bin / "big_svc";
    const auto update = bin / "big_svc.upd";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, program);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_V2_PROGRAM, update);
    constexpr std::uintmax_t kSize = std::uintmax_t(2) << 30;
    std::filesystem::resize_file(update, kSize);  // sparse: cheap to make, still 2 GiB to copy
    installService("Svc_Big", "", program.string());
    registerService("Svc_Big", 1);

    auto copying = [&]() -> std::optional<std::filesystem::path> {
        for (const auto& e : std::filesystem::directory_iterator(bin))
            if (e.path().filename().string().starts_with(".big_svc.")) return e.path();
        return std::nullopt;
    };
    startGuardian();
    std::optional<std::filesystem::path> temporary;
    ASSERT_TRUE(waitUntil([&] { return (temporary = copying()).has_value(); }, 20000ms, 1ms)) << sandbox.eventLog();
    std::this_thread::sleep_for(200ms);
    std::error_code ec;
    const auto copied = std::filesystem::file_size(*temporary, ec);
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(guardian->pid(), SIGTERM);
    // The stop landed while the copy was under way.
    ASSERT_FALSE(ec) << "the copy ended before the stop; " << sandbox.eventLog();
    ASSERT_LT(copied, kSize);
    EXPECT_EQ(guardian->wait(5000ms), 0) << "the guardian did not stop within 5 s\n" << sandbox.eventLog();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms);
    EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_PROGRAM));
    EXPECT_FALSE(copying()) << "the temporary copy was left";
    EXPECT_EQ(count("Svc_Big started"), 0) << sandbox.eventLog();
    EXPECT_EQ(liveCopies("Svc_Big"), 0);
    for (const auto& e : entries()) EXPECT_EQ(e.message.find("could not be copied"), std::string::npos) << e.message;
}

}  // namespace vexa::test

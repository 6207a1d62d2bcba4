#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/service/LocalServiceManager.h"
#include "platform/service/ProcessInfo.h"
#include "platform/service/ProcessSpawn.h"
#include "platform/service/ServiceStatusFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"

using namespace vexa::platform;
using namespace std::chrono_literals;

namespace {

using vexa::test::waitUntil;

ServiceConfig testService(const std::string& name, const std::string& extra = {}) {
    ServiceConfig c;
    c.binaryPath = std::string("\"") + VEXA_TEST_SERVICE_PROGRAM + "\" --name=" + name + (extra.empty() ? "" : " " + extra);
    c.displayName = name + " display";
    c.description = "Test service";
    return c;
}

std::string readLink(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// What the open descriptors of a process point at.
std::vector<std::string> openFds(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string target = readLink(entry.path().string());
        if (target.ends_with("/fd")) continue;  // the listing's own descriptor
        out.push_back(entry.path().filename().string() + " -> " + target);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ServiceControlTest : public ::testing::Test {
protected:
    vexa::test::Sandbox sandbox;
    LocalServiceManager scm;

    ServiceState state(const std::string& name) { return scm.QueryStatus(name).value_or(ServiceStatus{}).state; }

    void TearDown() override {
        // Nothing the test started may outlive it.
        for (const auto& name : started)
            if (auto raw = ServiceStatusFile::ReadRaw(name); raw && raw->process.pid) TerminateVerified(raw->process);
    }
    std::vector<std::string> started;
};

}  // namespace

TEST_F(ServiceControlTest, RecordRoundTripAndErrors) {
    auto config = testService("Svc_Record");
    config.startType = ServiceStartType::Auto;
    scm.Install("Svc_Record", config);
    EXPECT_TRUE(scm.Exists("svc_record"));  // names ignore case, as the registry does
    auto read = scm.QueryConfig("Svc_Record");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->binaryPath, config.binaryPath);
    EXPECT_EQ(read->displayName, "Svc_Record display");
    EXPECT_EQ(read->description, "Test service");
    EXPECT_EQ(read->startType, ServiceStartType::Auto);
    EXPECT_TRUE(scm.SetDescription("Svc_Record", "Neu"));
    EXPECT_EQ(scm.QueryConfig("Svc_Record")->description, "Neu");

    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\Svc_Record"));
    EXPECT_EQ(reg.ReadDWord("Start"), 2u);

    try {
        scm.Install("Svc_Record", config);
        FAIL() << "second install";
    } catch (const ServiceManagerError& e) {
        EXPECT_EQ(e.code(), ServiceManagerError::ServiceExists);
    }
    scm.Uninstall("Svc_Record");
    EXPECT_FALSE(scm.Exists("Svc_Record"));
    EXPECT_FALSE(scm.QueryStatus("Svc_Record"));
    try {
        scm.Uninstall("Svc_Record");
        FAIL() << "uninstall of a missing service";
    } catch (const ServiceManagerError& e) {
        EXPECT_EQ(e.code(), ServiceManagerError::ServiceDoesNotExist);
    }
}

TEST_F(ServiceControlTest, RemoteMachineIsNeverTheLocalManager) {
    EXPECT_TRUE(OpenServiceManager(""));
    EXPECT_FALSE(OpenServiceManager("SRV01"));
}

TEST_F(ServiceControlTest, StartRunsDetachedAndStopEndsIt) {
    const std::string name = "Svc_StartStop";
    scm.Install(name, testService(name));
    started.push_back(name);
    EXPECT_EQ(state(name), ServiceState::Stopped);
    EXPECT_FALSE(scm.Control(name, ServiceControlCode::Stop));  // not active
    const auto starterFds = openFds(::getpid());

    const StartResult result = scm.Start(name);
    ASSERT_TRUE(result);
    ASSERT_TRUE(waitUntil([&] { return state(name) == ServiceState::Running; }));
    auto status = *scm.QueryStatus(name);
    ASSERT_NE(status.process.pid, 0u);
    EXPECT_TRUE(ProcessMatches(status.process));
    EXPECT_EQ(result.process, status.process);  // the start names the process it made
    EXPECT_FALSE(scm.Start(name));  // already running
    // Service names ignore case: another spelling is the same service, never a second one.
    EXPECT_EQ(state("SVC_STARTSTOP"), ServiceState::Running);
    EXPECT_FALSE(scm.Start("svc_startstop"));

    // Detached: its own session, stdin on /dev/null, its output in files of its own under
    // the run folder (the event log goes to a file here, so stdout does not go to the
    // journal), parent is not us, VEXA_* passed on only.
    const auto pid = static_cast<pid_t>(status.process.pid);
    EXPECT_NE(::getsid(pid), ::getsid(0));
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    EXPECT_EQ(readLink(fds + "0"), "/dev/null");
    EXPECT_EQ(readLink(fds + "1"), (sandbox.runDir() / "output" / "SVC_STARTSTOP.stdout").string());
    EXPECT_EQ(readLink(fds + "2"), (sandbox.runDir() / "output" / "SVC_STARTSTOP.stderr").string());
    const std::string env = [&] {
        std::ifstream envFile("/proc/" + std::to_string(pid) + "/environ");
        return std::string((std::istreambuf_iterator<char>(envFile)), {});
    }();
    EXPECT_NE(env.find("VEXA_RUN_DIR=" + sandbox.runDir().string()), std::string::npos);
    EXPECT_EQ(env.find("TMPDIR="), std::string::npos);
    // Nothing of the starter's descriptors (registry, locks, status files) is inherited;
    // the service's own lifetime lock is the one file of the run folder it holds.
    const std::string lifetime = ServiceStatusFile::LifetimeLockPathFor(name).string();
    for (const auto& target : openFds(pid))
        if (!target.starts_with("1 ") && !target.starts_with("2 ") && !target.ends_with(" -> " + lifetime)) {
            EXPECT_EQ(target.find(sandbox.root().string()), std::string::npos) << target;
        }

    EXPECT_TRUE(scm.Control(name, ServiceControlCode::Stop));
    ASSERT_TRUE(waitUntil([&] { return state(name) == ServiceState::Stopped; }));
    EXPECT_TRUE(waitUntil([&] { return !ProcessExists(status.process.pid); }));
    EXPECT_EQ(scm.QueryStatus(name)->process.pid, 0u);
    EXPECT_EQ(openFds(::getpid()), starterFds);  // the starter leaks no descriptor
}

TEST_F(ServiceControlTest, CrashedServiceReadsAsStopped) {
    const std::string name = "Svc_Crash";
    scm.Install(name, testService(name, "--mode=crash --crash-after=150"));
    started.push_back(name);
    ASSERT_TRUE(scm.Start(name));
    ASSERT_TRUE(waitUntil([&] { return state(name) == ServiceState::Running; }));
    ASSERT_TRUE(waitUntil([&] { return state(name) == ServiceState::Stopped; }));
    // The file still says running; the dead process decides.
    EXPECT_EQ(ServiceStatusFile::ReadRaw(name)->state, ServiceState::Running);
    EXPECT_EQ(scm.QueryStatus(name)->process.pid, 0u);
    EXPECT_FALSE(scm.Control(name, ServiceControlCode::Stop));
    EXPECT_TRUE(scm.Start(name));  // a crashed service can be started again
    ASSERT_TRUE(waitUntil([&] { return state(name) != ServiceState::StartPending; }));
}

TEST_F(ServiceControlTest, MissingProgramIsRefusedAndLeavesStopped) {
    ServiceConfig c;
    c.binaryPath = (sandbox.root() / "no-such-program").string();
    scm.Install("Svc_Missing", c);
    const auto refused = scm.Start("Svc_Missing");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.refusal, "No such file or directory: " + c.binaryPath);
    EXPECT_EQ(state("Svc_Missing"), ServiceState::Stopped);
    EXPECT_FALSE(scm.Start("Svc_Unknown"));
}

// A program whose process cannot be recorded would read as stopped and be started again
// beside itself: it is not run at all. (A folder at the status file's place that cannot
// be moved aside: immutable.)
TEST_F(ServiceControlTest, ProgramWhoseStatusCannotBeRecordedIsNotRun) {
    const auto script = sandbox.root() / "touch.sh";
    const auto ran = sandbox.root() / "ran";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << ran.string() << "'\nsleep 5\n";
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    ServiceConfig c;
    c.binaryPath = script.string();
    scm.Install("Svc_Unrecorded", c);
    const auto status = ServiceStatusFile::PathFor("Svc_Unrecorded");
    std::filesystem::create_directories(status / "inside");
    if (std::system(("chattr +i '" + status.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system cannot make the folder immutable";
    struct Unlock {
        std::filesystem::path folder;
        ~Unlock() { [[maybe_unused]] const int rc = std::system(("chattr -i '" + folder.string() + "'").c_str()); }
    } unlock{status};

    const auto refused = scm.Start("Svc_Unrecorded");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.refusal, "its status cannot be recorded: " + status.string() + " is a folder");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the program ran";
    EXPECT_TRUE(std::filesystem::is_directory(status / "inside"));
}

TEST_F(ServiceControlTest, DisabledServiceDoesNotStart) {
    auto c = testService("Svc_Disabled");
    c.startType = ServiceStartType::Disabled;
    scm.Install("Svc_Disabled", c);
    EXPECT_FALSE(scm.Start("Svc_Disabled"));
}

TEST_F(ServiceControlTest, ReusedProcessIdReadsAsStoppedAndIsNeverSignalled) {
    // A status naming a living process that is not the service (same id, other start time).
    vexa::test::ChildProcess stranger({"sleep", "30"});
    ASSERT_TRUE(waitUntil([&] { return ProcessExists(static_cast<std::uint32_t>(stranger.pid())); }));
    auto real = *IdentifyProcess(static_cast<std::uint32_t>(stranger.pid()));
    ProcessIdentity forged{real.pid, real.startTime + 1};

    scm.Install("Svc_Reused", testService("Svc_Reused"));
    ASSERT_TRUE(ServiceStatusFile::Write("Svc_Reused", ServiceStatus{ServiceState::Running, forged}));
    EXPECT_EQ(state("Svc_Reused"), ServiceState::Stopped);
    EXPECT_FALSE(scm.Control("Svc_Reused", ServiceControlCode::Stop));
    EXPECT_EQ(TerminateVerified(forged), TerminateResult::NotFound);
    EXPECT_EQ(SignalVerified(forged, SIGTERM), TerminateResult::NotFound);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stranger.running());

    // A service still starting takes no stop request: the signal could end it unprepared.
    ASSERT_TRUE(ServiceStatusFile::Write("Svc_Reused", ServiceStatus{ServiceState::StartPending, real}));
    EXPECT_EQ(state("Svc_Reused"), ServiceState::StartPending);
    EXPECT_FALSE(scm.Control("Svc_Reused", ServiceControlCode::Stop));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stranger.running());

    EXPECT_EQ(TerminateVerified(real), TerminateResult::Terminated);
    EXPECT_EQ(stranger.wait(5000ms), vexa::test::ExitStatus::Signaled(SIGKILL));
    EXPECT_FALSE(stranger.running());
}

// What a file says never decides a signal: a status naming a process that is not the
// service's (another's `sleep`, not this process's child) gets no stop request, and a
// held lifetime lock whose text names that process names its real holder, the one the
// kernel's lock list names.
TEST_F(ServiceControlTest, AProcessThatOnlyAFileNamesIsNeverSignalled) {
    // Orphaned at once: no child of this process.
    const auto spawned = vexa::test::runCommand({"/bin/sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"}, 10s);
    const auto pid = static_cast<std::uint32_t>(std::stoul(spawned.output));
    ASSERT_TRUE(waitUntil([&] { return IdentifyProcess(pid).has_value(); }));
    const ProcessIdentity stranger = *IdentifyProcess(pid);
    struct End {
        ProcessIdentity process;
        ~End() { TerminateVerified(process); }
    } end{stranger};
    scm.Install("Svc_Named", testService("Svc_Named"));

    ASSERT_TRUE(ServiceStatusFile::Write("Svc_Named", ServiceStatus{ServiceState::Running, stranger}));
    EXPECT_EQ(state("Svc_Named"), ServiceState::Running);
    EXPECT_FALSE(ServiceStatusFile::MaySignal("Svc_Named", stranger));
    EXPECT_FALSE(scm.Control("Svc_Named", ServiceControlCode::Stop));

    const auto lock = ServiceStatusFile::LifetimeLockPathFor("Svc_Named");
    std::filesystem::create_directories(lock.parent_path());
    {
        std::ofstream text(lock);
        text << "pid=" << stranger.pid << "\nstarttime=" << stranger.startTime << "\n";
    }
    std::filesystem::permissions(lock, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    vexa::test::ChildProcess holder({"flock", "-x", lock.string(), "sleep", "30"});
    ASSERT_TRUE(waitUntil([&] {
        const auto held = ServiceStatusFile::LifetimeHeld("Svc_Named");
        return held.held && held.pid == static_cast<std::uint32_t>(holder.pid());
    }));
    const auto named = ServiceStatusFile::LifetimeHolder("Svc_Named");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->pid, static_cast<std::uint32_t>(holder.pid()));
    EXPECT_TRUE(ServiceStatusFile::LifetimeHeld("Svc_Named").hasOpen);
    // The status names another process than the lock's holder: neither is signalled.
    EXPECT_FALSE(ServiceStatusFile::MaySignal("Svc_Named", stranger));
    EXPECT_FALSE(ServiceStatusFile::MaySignal("Svc_Named", *named));
    EXPECT_FALSE(scm.Control("Svc_Named", ServiceControlCode::Stop));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ProcessMatches(stranger));
    EXPECT_TRUE(holder.running());
    // Without a status the lock's holder stands for the service.
    ServiceStatusFile::Remove("Svc_Named");
    EXPECT_EQ(scm.QueryStatus("Svc_Named")->process, *named);
    EXPECT_TRUE(ServiceStatusFile::MaySignal("Svc_Named", *named));
    EXPECT_FALSE(ServiceStatusFile::MaySignal("Svc_Named", stranger));
    EXPECT_TRUE(ProcessMatches(stranger));
}

TEST(ProcessInfoTest, ZombieAndOddCommandNames) {
    vexa::test::Sandbox sandbox;
    // A command name with ") (" in it must not confuse the reading of /proc/<pid>/stat.
    auto odd = sandbox.root() / "x) (y z";
    std::filesystem::copy_file("/bin/sleep", odd);
    std::filesystem::permissions(odd, std::filesystem::perms::owner_all);
    vexa::test::ChildProcess child({odd.string(), "30"});
    auto self = IdentifyProcess(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    ASSERT_TRUE(waitUntil([&] { return ProcessExists(static_cast<std::uint32_t>(child.pid())); }));
    auto start = ProcessStartTime(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(start);
    EXPECT_GE(*start, self->startTime);

    // An ended, unreaped child is no running process.
    pid_t z = ::fork();
    if (z == 0) ::_exit(0);
    ASSERT_TRUE(waitUntil([&] { return !ProcessExists(static_cast<std::uint32_t>(z)); }));
    ::waitpid(z, nullptr, 0);
    EXPECT_FALSE(ProcessExists(0));
}

TEST(ProcessSpawnTest, SplitCommandLine) {
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"/usr/bin/prog", {"/usr/bin/prog"}},
        {"\"/opt/my dir/prog\" -a  /B", {"/opt/my dir/prog", "-a", "/B"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"  ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(ServiceStatusFileTest, ConcurrentWritersNeverShowAHalfFileAndOnlyOneClaims) {
    vexa::test::Sandbox sandbox;
    // Living processes to stand for competing service instances.
    std::vector<std::unique_ptr<vexa::test::ChildProcess>> holders;
    std::vector<ProcessIdentity> ids;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<vexa::test::ChildProcess>(std::vector<std::string>{"sleep", "30"}));
        const auto pid = static_cast<std::uint32_t>(holders.back()->pid());
        ASSERT_TRUE(waitUntil([&] { return IdentifyProcess(pid).has_value(); }));
        ids.push_back(*IdentifyProcess(pid));
    }
    for (int round = 0; round < 20; ++round) {
        ServiceStatusFile::Remove("Svc_Race");
        std::atomic<int> ready{0}, claims{0}, halfFiles{0};
        std::vector<std::thread> threads;
        for (const auto& id : ids)
            threads.emplace_back([&, id] {
                ++ready;
                while (ready.load() < static_cast<int>(ids.size())) {
                }
                if (ServiceStatusFile::WriteIfOwner("Svc_Race", ServiceStatus{ServiceState::Running, id}, id))
                    ++claims;
                for (int i = 0; i < 20; ++i) {
                    ServiceStatusFile::Write("Svc_Raw", ServiceStatus{ServiceState::StopPending, id});
                    auto raw = ServiceStatusFile::ReadRaw("Svc_Raw");
                    if (!raw || raw->state != ServiceState::StopPending || raw->process.pid == 0) ++halfFiles;
                }
            });
        for (auto& t : threads) t.join();
        ASSERT_EQ(claims.load(), 1) << "round " << round;
        EXPECT_EQ(halfFiles.load(), 0);
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(ServiceStatusFile::RunDir())) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file.ends_with(".status") || file == "locks") << file;
    }
    for (const auto& entry : std::filesystem::directory_iterator(ServiceStatusFile::RunDir() / "locks")) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file.ends_with(".status.lock")) << file;
    }
}

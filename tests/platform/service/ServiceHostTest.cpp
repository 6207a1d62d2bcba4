/*
 * Runs a service host inside the test process and as a child program, and checks what it reports
 * through its status file, its exit code, the event log and the registry. In-process tests call
 * Run on a probe service, which blocks until a stop is accepted, so a helper thread started
 * beforehand sends the stop requests. Child tests poll the status file until it says Running
 * before they send a signal. Each test makes its own Sandbox first, except the one for program
 * arguments, which works on process-wide state and resets it at the end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/service/ProgramArgs.h"
#include "platform/service/Service.h"
#include "platform/service/ServiceStatusFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

using namespace vexa::platform;
using namespace std::chrono_literals;

namespace {

// Records the states it sees in its events; stop is refused once, accepted after.
class ProbeService : public Service {
public:
    using Service::Service;
    bool throwOnStart = false;
    // Atomic because the requesting thread polls it while the service is still running.
    std::atomic<int> stopCalls{0};
    // Not synchronised, so tests read it only after Run has returned.
    std::vector<ServiceState> seen;

protected:
    // The status is dereferenced unchecked: these events rely on a status having been written
    // before they are called.
    bool OnStart() override {
        seen.push_back(ServiceStatusFile::ReadRaw(Name())->state);
        if (throwOnStart) throw std::runtime_error("boom");
        return true;
    }
    void OnExecute() override {
        seen.push_back(ServiceStatusFile::ReadRaw(Name())->state);
        Service::OnExecute();
    }
    bool OnStop() override {
        seen.push_back(ServiceStatusFile::ReadRaw(Name())->state);
        // The first call compares 1 > 1 and refuses, the second 2 > 1 and accepts.
        return ++stopCalls > 1;
    }
};

// Asks the service to stop twice from another thread (the first request is refused),
// each time once the service runs and has handled the request before: requests that
// come before it reads them are taken as one, and a fixed pause between them does not
// keep them apart on a loaded machine. Every wait is bounded.
std::thread stopTwice(const ProbeService& service, const std::string& name) {
    // The service is captured by reference, so the thread must be joined before the service goes
    // out of scope; the name is copied.
    return std::thread([&service, name] {
        // Gives up silently after the deadline, and the next request is then sent anyway. A stuck
        // state therefore shows up in the test's expectations.
        const auto waitFor = [](const std::function<bool()>& pred) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!pred() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        };
        // The file may not exist until the service has written its first status, hence the check
        // before the state is read.
        const auto running = [&name] {
            const auto raw = ServiceStatusFile::ReadRaw(name);
            return raw && raw->state == ServiceState::Running;
        };
        waitFor(running);
        Service::RequestStop();  // refused by OnStop: running again
        // Both conditions are needed: Running alone also holds before the first request is
        // handled, and the count reaches 1 inside OnStop, while the status still says StopPending.
        waitFor([&] { return service.stopCalls.load() == 1 && running(); });
        Service::RequestStop();
    });
}

}  // namespace

TEST(ServiceHostTest, StatesAndRefusedStop) {
    vexa::test::Sandbox sandbox;
    ProbeService service("Host_Probe");
    std::thread requester = stopTwice(service, "Host_Probe");
    EXPECT_EQ(service.Run(), 0);
    requester.join();
    // One entry per event: start, execute, refused stop, accepted stop. The return to Running
    // after the refusal is missing because OnExecute is not entered a second time.
    std::vector<ServiceState> expected{ServiceState::StartPending, ServiceState::Running, ServiceState::StopPending,
                                       ServiceState::StopPending};
    EXPECT_EQ(service.seen, expected);
    EXPECT_EQ(service.stopCalls, 2);
    auto raw = ServiceStatusFile::ReadRaw("Host_Probe");
    EXPECT_EQ(raw->state, ServiceState::Stopped);
    EXPECT_EQ(raw->process.pid, 0u);
}

TEST(ServiceHostTest, FailedStartIsLoggedAndStops) {
    vexa::test::Sandbox sandbox;
    ProbeService service("Host_Fail");
    service.throwOnStart = true;
    // No requesting thread is needed here, since a failed start makes Run return by itself.
    EXPECT_EQ(service.Run(), 1);
    EXPECT_EQ(ServiceStatusFile::ReadRaw("Host_Fail")->state, ServiceState::Stopped);
    auto log = sandbox.eventLog();
    EXPECT_NE(log.find("\"source\":\"Host_Fail\",\"type\":1,\"category\":0,\"event_id\":0,"
                       "\"message\":\"Service failed on start: boom\""),
              std::string::npos)
        << log;
}

TEST(ServiceHostTest, SecondInstanceNeitherRunsNorTakesTheStatus) {
    vexa::test::Sandbox sandbox;
    // Another living process holds the service.
    vexa::test::ChildProcess holder({"sleep", "30"});
    std::optional<ProcessIdentity> other;
    // At most 500 tries of 10 ms, about 5 s, for the new process to become identifiable.
    for (int i = 0; i < 500 && !other; ++i) {
        other = IdentifyProcess(static_cast<std::uint32_t>(holder.pid()));
        if (!other) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(other);
    const ServiceStatus held{ServiceState::Running, *other};
    // The holder is a plain sleep that never touches the file, so any later change to this status
    // would come from the second instance.
    ASSERT_TRUE(ServiceStatusFile::Write("Host_Twice", held));

    ProbeService second("host_twice");  // names ignore case
    EXPECT_EQ(second.Run(), 1);
    EXPECT_TRUE(second.seen.empty());  // OnStart never ran
    auto raw = ServiceStatusFile::ReadRaw("Host_Twice");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->state, held.state);
    EXPECT_EQ(raw->process, held.process);
    EXPECT_NE(sandbox.eventLog().find("Service is already running in process " + std::to_string(other->pid)),
              std::string::npos);

    // Once the holder has ended, the service runs and reports as usual.
    holder.terminate();
    // Nothing has rewritten the status since, so it still names the ended holder and must not
    // block this start.
    ProbeService third("Host_Twice");
    std::thread requester = stopTwice(third, "Host_Twice");
    EXPECT_EQ(third.Run(), 0);
    requester.join();
    EXPECT_EQ(ServiceStatusFile::ReadRaw("Host_Twice")->state, ServiceState::Stopped);
}

TEST(ServiceHostTest, SigtermIsTheStopRequest) {
    vexa::test::Sandbox sandbox;
    vexa::test::ChildProcess child({VEXA_TEST_SERVICE_PROGRAM, "--name=Host_Signal"});
    auto running = [] {
        auto raw = ServiceStatusFile::ReadRaw("Host_Signal");
        return raw && raw->state == ServiceState::Running;
    };
    for (int i = 0; i < 500 && !running(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(running());
    EXPECT_EQ(ServiceStatusFile::ReadRaw("Host_Signal")->process.pid, static_cast<std::uint32_t>(child.pid()));
    ::kill(child.pid(), SIGTERM);
    // Comparing with 0 also proves the signal was handled: death by SIGTERM's default action is no
    // exit code and would not match.
    EXPECT_EQ(child.wait(5000ms), 0);
    EXPECT_EQ(ServiceStatusFile::ReadRaw("Host_Signal")->state, ServiceState::Stopped);
}

// A hang-up stops the service as SIGTERM does, but a run that was started with hang-ups
// ignored (nohup) keeps ignoring them and still stops on SIGTERM.
TEST(ServiceHostTest, HangUpIsTheStopRequestUnlessIgnoredAtStart) {
    for (const bool ignoredAtStart : {false, true}) {
        SCOPED_TRACE(ignoredAtStart ? "started with hang-ups ignored" : "plain run");
        vexa::test::Sandbox sandbox;
        std::vector<std::string> argv{VEXA_TEST_SERVICE_PROGRAM, "--name=Host_HangUp"};
        // The shell takes the program as $0 and its arguments as "$@". An ignored signal stays
        // ignored across exec, and exec keeps the process id, so child.pid() is the service
        // itself.
        if (ignoredAtStart) argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""});
        vexa::test::ChildProcess child(argv);
        // A missing file counts as Stopped, so the polling below just goes on until the service
        // has reported.
        const auto state = [] {
            auto raw = ServiceStatusFile::ReadRaw("Host_HangUp");
            return raw ? raw->state : ServiceState::Stopped;
        };
        for (int i = 0; i < 1000 && state() != ServiceState::Running; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(state(), ServiceState::Running);
        ::kill(child.pid(), SIGHUP);
        if (ignoredAtStart) {
            // The 500 ms give a wrongly honoured hang-up time to end the process before the state
            // is checked.
            EXPECT_TRUE(child.wait(500ms).running());
            EXPECT_EQ(state(), ServiceState::Running);
            ::kill(child.pid(), SIGTERM);
        }
        EXPECT_EQ(child.wait(10000ms), 0);
        EXPECT_EQ(state(), ServiceState::Stopped);
    }
}

TEST(ServiceHostTest, InstallAndUninstallSwitches) {
    vexa::test::Sandbox sandbox;
    auto install = vexa::test::runCommand({VEXA_TEST_SERVICE_PROGRAM, "--name=Host_Inst", "/INSTALL", "-silent"});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    EXPECT_EQ(install.output, "");
    {
        Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\Host_Inst"));
        // The recorded path is the bare program: neither --name nor the install switches are
        // stored with it.
        EXPECT_EQ(reg.ReadString("ImagePath"), VEXA_TEST_SERVICE_PROGRAM);
        EXPECT_EQ(reg.ReadDWord("Start"), 3u);
    }
    auto again = vexa::test::runCommand({VEXA_TEST_SERVICE_PROGRAM, "--name=Host_Inst", "/INSTALL"});
    EXPECT_EQ(again.exitCode, 1);
    auto uninstall = vexa::test::runCommand({VEXA_TEST_SERVICE_PROGRAM, "--name=Host_Inst", "/UNINSTALL"});
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output;
    EXPECT_EQ(uninstall.output, "Service uninstalled successfully\n");
    Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    EXPECT_FALSE(reg.KeyExists("\\SYSTEM\\CurrentControlSet\\Services\\Host_Inst"));
}

TEST(ProgramArgsTest, ParamStr) {
    ProgramArgs::Set({"/VEXAREG", "x y"});
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(1), "/VEXAREG");
    EXPECT_EQ(ParamStr(2), "x y");
    EXPECT_EQ(ParamStr(3), "");
    // Index 0 comes from the running executable, not from the list that was set.
    EXPECT_EQ(ParamStr(0), std::filesystem::read_symlink("/proc/self/exe").string());
    const char* argv[] = {"ignored", "-a"};
    // This overload drops argv[0], whereas the list given above holds parameters only.
    ProgramArgs::Set(2, argv);
    EXPECT_EQ(ProgramArgs::Params(), std::vector<std::string>{"-a"});
    // The parameters are process-wide, so they are emptied for whatever runs later in this
    // process.
    ProgramArgs::Set(std::vector<std::string>{});
}

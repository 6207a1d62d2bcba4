#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "platform/registry/Registry.h"
#include "platform/service/ProcessInfo.h"
#include "tests/guardian/GuardianFixture.h"

namespace vexa::test {

namespace {

using platform::ServiceState;

const std::string kGuardianStart = "VEXA_Services_Guardian start";
const std::string kGuardianStop = "VEXA_Services_Guardian stop";
const std::string kStoppingAll = "VEXA_Services_Guardian\r\n\r\nstopping all monitored VEXA services";

}  // namespace

// A lingering service (one stays stop pending once asked to stop, one ignores the
// request and stays running) is killed only when its entry carries the kill bit;
// otherwise the stop fails after its bounded waits.
TEST_F(GuardianTest, DisableKillsALingeringServiceOnlyWithTheKillBit) {
    for (const std::string mode : {"hang", "deaf"}) {
        SCOPED_TRACE(mode);
        const std::string kill = "Svc_Kill_" + mode, keep = "Svc_Keep_" + mode;
        installService(kill, "--mode=" + mode);
        installService(keep, "--mode=" + mode);
        const std::string killGuid = registerService(kill, 1, 1);
        const std::string keepGuid = registerService(keep, 1, 0);
        startGuardian();
        ASSERT_TRUE(waitForState(kill, ServiceState::Running));
        ASSERT_TRUE(waitForState(keep, ServiceState::Running));
        const auto killProcess = serviceProcess(kill);
        const auto keepProcess = serviceProcess(keep);
        const auto keepState = serviceState(keep);

        ASSERT_EQ(runGuardian({"/DISABLE:" + kill}).exitCode, 0);
        EXPECT_EQ(stateOf(killGuid), 0);
        ASSERT_TRUE(waitUntil([&] { return count(kill + " stopped") == 1; }, 20s));
        EXPECT_FALSE(platform::ProcessMatches(killProcess));
        EXPECT_EQ(serviceState(kill), ServiceState::Stopped);

        ASSERT_EQ(runGuardian({"-disable", keep}).exitCode, 0);
        EXPECT_EQ(stateOf(keepGuid), 0);
        ASSERT_TRUE(waitUntil([&] {
            return count(keep + " stopping failed with and Exception\r\nEVEXAServiceException\r\n" + keep +
                         " stop failed") == 1;
        }, 20s));
        EXPECT_TRUE(platform::ProcessMatches(keepProcess));
        EXPECT_EQ(serviceState(keep), mode == "hang" ? ServiceState::StopPending : keepState);
        EXPECT_EQ(count(keep + " stopped"), 0);

        // Neither is started again while switched off.
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(count(kill + " started"), 1);
        EXPECT_EQ(count(keep + " started"), 1);
        EXPECT_EQ(stopGuardian(), 0);
        platform::TerminateVerified(keepProcess);
    }
}

// Installed and driven through its own switches, as an administrator would: the stop
// stops every monitored service, one after the other, before the stop entry.
TEST_F(GuardianTest, ServiceModuleStopsEveryServiceBeforeItsStopEntry) {
    installService("Svc_One");
    installService("Svc_Two");
    registerService("Svc_One", 1);
    registerService("Svc_Two", 1);
    ASSERT_EQ(runGuardian({"/INSTALL", "/SILENT"}).exitCode, 0);
    auto start = runGuardian({"/START"});
    ASSERT_EQ(start.exitCode, 0) << start.output;
    ASSERT_TRUE(waitForState("Svc_One", ServiceState::Running));
    ASSERT_TRUE(waitForState("Svc_Two", ServiceState::Running));
    ASSERT_TRUE(waitForState(Guardian, ServiceState::Running));
    const auto guardianProcess = serviceProcess(Guardian);

    auto stop = runGuardian({"/STOP"});
    EXPECT_EQ(stop.exitCode, 0) << stop.output;
    EXPECT_EQ(serviceState(Guardian), ServiceState::Stopped);
    EXPECT_FALSE(platform::ProcessMatches(guardianProcess));
    EXPECT_EQ(serviceState("Svc_One"), ServiceState::Stopped);
    EXPECT_EQ(serviceState("Svc_Two"), ServiceState::Stopped);

    const auto all = entries();
    const int started = indexOf(kGuardianStart);
    const int stoppingAll = indexOf(kStoppingAll);
    const int one = indexOf("Svc_One stopped");
    const int two = indexOf("Svc_Two stopped");
    const int stopped = indexOf(kGuardianStop);
    ASSERT_GE(started, 0);
    EXPECT_EQ(all[started].type, 0);
    ASSERT_GE(stopped, 0);
    EXPECT_EQ(all[stopped].type, 0);
    EXPECT_LT(started, stoppingAll);
    EXPECT_LT(stoppingAll, std::min(one, two));
    EXPECT_GT(stopped, std::max(one, two));
    EXPECT_EQ(stopped, static_cast<int>(all.size()) - 1) << "nothing after the stop entry";

    // Description and event source are written by the start.
    EXPECT_EQ(scm.QueryConfig(Guardian)->description, "Überwacht die Ausführung der einzelnen VEXA-Services.");
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" +
                                    std::string(Guardian)));
    EXPECT_EQ(reg.ReadInteger("CategoryCount"), 1);
    EXPECT_EQ(reg.ReadInteger("TypesSupported"), 7);
}

TEST_F(GuardianTest, StopWithoutMonitoredServicesWritesOnlyTheStopEntry) {
    startGuardian();
    EXPECT_EQ(stopGuardian(), 0);
    EXPECT_EQ(count(kStoppingAll), 0);
    EXPECT_EQ(count(kGuardianStop), 1);
}

// An entry switched on and off every 100 ms while the guardian stops: the stop ends
// within its bound, no service is started after "stopping all monitored VEXA
// services", and none is left running.
TEST_F(GuardianTest, StopRaceWithAToggledEntry) {
    installService("Svc_Toggle");
    installService("Svc_Steady");
    const std::string toggled = registerService("Svc_Toggle", 1);
    registerService("Svc_Steady", 1);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        startGuardian();
        ASSERT_TRUE(waitForState("Svc_Steady", ServiceState::Running));
        std::atomic<bool> stop{false};
        std::thread toggler([&] {
            for (int i = 0; !stop; ++i) {
                setState(toggled, i % 2 == 0 ? 0 : 1);
                std::this_thread::sleep_for(100ms);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 110 * round));
        const ExitStatus exitCode = stopGuardian();
        stop = true;
        toggler.join();
        ASSERT_EQ(exitCode, 0);

        const auto all = entries();
        const int stoppingAll = indexOf(kStoppingAll);
        const int lastStop = [&] {
            int last = -1;
            for (int i = 0; i < static_cast<int>(all.size()); ++i)
                if (all[i].message == kGuardianStop) last = i;
            return last;
        }();
        ASSERT_GE(lastStop, 0);
        for (int i = std::max(stoppingAll, 0); i < static_cast<int>(all.size()); ++i)
            EXPECT_EQ(all[i].message.find(" started"), std::string::npos) << all[i].message;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(serviceState("Svc_Toggle"), ServiceState::Stopped);
        EXPECT_EQ(serviceState("Svc_Steady"), ServiceState::Stopped);
        setState(toggled, 1);
        std::filesystem::remove(sandbox.eventLogFile());
    }
}

namespace {

// How the guardian is asked to stop: a hang-up alone, or SIGTERM and, a second later
// while the stop is under way, a hang-up.
struct HangUpCase {
    const char* name;
    bool termFirst;
};

class GuardianHangUpTest : public GuardianTest, public ::testing::WithParamInterface<HangUpCase> {};

}  // namespace

// A hang-up is a stop request like SIGTERM: every monitored service is stopped, one
// after the other, before the stop entry, and the guardian ends by its own exit; one
// that comes during the stop changes nothing.
TEST_P(GuardianHangUpTest, HangUpStopsEveryServiceBeforeItsStopEntry) {
    // Each service's stop takes at least one request interval: six of them keep the stop
    // under way well past the hang-up a second after SIGTERM.
    ::setenv("VEXA_GUARDIAN_STOP_INTERVAL_MS", "400", 1);
    std::vector<std::string> names;
    for (int i = 1; i <= 6; ++i) {
        names.push_back("Svc_Hup" + std::to_string(i));
        installService(names.back());
        registerService(names.back(), 1);
    }
    startGuardian();
    std::vector<platform::ProcessIdentity> processes;
    for (const auto& name : names) {
        ASSERT_TRUE(waitForState(name, ServiceState::Running)) << name << "\n" << sandbox.eventLog();
        processes.push_back(serviceProcess(name));
    }

    if (GetParam().termFirst) {
        ::kill(guardian->pid(), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return count(kStoppingAll) == 1; }, 20s)) << sandbox.eventLog();
        std::this_thread::sleep_for(1s);
        // The hang-up must meet the stop under way.
        ASSERT_TRUE(guardian->running());
        ASSERT_EQ(count(kGuardianStop), 0);
    }
    ::kill(guardian->pid(), SIGHUP);
    const ExitStatus ended = guardian->wait(60s);
    EXPECT_EQ(ended, 0) << sandbox.eventLog();

    const auto all = entries();
    const int stoppingAll = indexOf(kStoppingAll);
    const int stopped = indexOf(kGuardianStop);
    ASSERT_GE(stoppingAll, 0) << sandbox.eventLog();
    ASSERT_GE(stopped, 0) << sandbox.eventLog();
    EXPECT_EQ(count(kStoppingAll), 1);
    EXPECT_EQ(count(kGuardianStop), 1);
    EXPECT_EQ(stopped, static_cast<int>(all.size()) - 1) << "nothing after the stop entry";
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(count(names[i] + " stopped"), 1);
        const int one = indexOf(names[i] + " stopped");
        EXPECT_LT(stoppingAll, one);
        EXPECT_LT(one, stopped);
        EXPECT_EQ(serviceState(names[i]), ServiceState::Stopped);
        EXPECT_TRUE(waitUntil([&] { return !platform::ProcessMatches(processes[i]); }, 10s));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, GuardianHangUpTest,
                         ::testing::Values(HangUpCase{"HangUpAlone", false}, HangUpCase{"TermThenHangUp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace vexa::test

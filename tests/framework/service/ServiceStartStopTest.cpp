#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/service/ServicesTools.h"
#include "platform/service/LocalServiceManager.h"
#include "platform/service/ProcessInfo.h"
#include "platform/service/ServiceStatusFile.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using vexa::TServiceStopPolicy;
using vexa::TVEXA_Services_Tools;
using vexa::platform::ServiceState;

namespace {

using vexa::test::waitUntil;

// The bounded wait of the mail service's build, with short intervals.
TServiceStopPolicy fastPolicy() {
    TServiceStopPolicy p;
    p.StopRequestInterval = 50ms;
    p.StopPendingInterval = 30ms;
    return p;
}

class ServiceStartStopTest : public ::testing::Test {
protected:
    vexa::test::Sandbox sandbox;
    vexa::platform::LocalServiceManager scm;
    std::vector<std::string> installed;

    void install(const std::string& name, const std::string& mode = "normal", const std::string& extra = "") {
        vexa::platform::ServiceConfig c;
        c.binaryPath = std::string("\"") + VEXA_TEST_SERVICE_PROGRAM + "\" --name=" + name + " --mode=" + mode;
        if (!extra.empty()) c.binaryPath += " " + extra;
        scm.Install(name, c);
        installed.push_back(name);
    }
    ServiceState state(const std::string& name) { return scm.QueryStatus(name)->state; }
    bool startAndWait(const std::string& name) {
        TVEXA_Services_Tools::ServiceStart(name, "");
        return waitUntil([&] { return state(name) == ServiceState::Running; });
    }
    void TearDown() override {
        for (const auto& name : installed)
            if (auto raw = vexa::platform::ServiceStatusFile::ReadRaw(name); raw && raw->process.pid)
                vexa::platform::TerminateVerified(raw->process);
    }
};

std::string messageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const vexa::EVEXAServiceException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

}  // namespace

TEST_F(ServiceStartStopTest, StartCallsProceduresOnlyWhenNotRunning) {
    install("Tools_Start");
    std::vector<std::string> calls;
    auto before = [&] { calls.push_back("before"); };
    auto after = [&] { calls.push_back("after:" + std::to_string(static_cast<int>(state("Tools_Start")))); };
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceStart("Tools_Start", "", before, after));
    // The start is only requested: no wait for running.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "before");
    ASSERT_TRUE(waitUntil([&] { return state("Tools_Start") == ServiceState::Running; }));
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceProcessRunning("Tools_Start"));
    auto pid = TVEXA_Services_Tools::ServiceProcessID("Tools_Start", "");
    EXPECT_NE(pid, 0u);
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceProcessRunning(pid));

    calls.clear();
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceStart("Tools_Start", "", before, after));
    EXPECT_TRUE(calls.empty());

    calls.clear();
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceStop("Tools_Start", "", false, before, after, fastPolicy()));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(state("Tools_Start"), ServiceState::Stopped);
    EXPECT_FALSE(TVEXA_Services_Tools::ServiceProcessRunning(pid));
    EXPECT_EQ(TVEXA_Services_Tools::ServiceProcessID("Tools_Start", ""), 0u);
}

TEST_F(ServiceStartStopTest, HangingStopEndsAfterTenWaitsAndKillRemovesIt) {
    install("Tools_Hang", "hang");
    ASSERT_TRUE(startAndWait("Tools_Hang"));
    auto pid = TVEXA_Services_Tools::ServiceProcessID("Tools_Hang", "");

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(TVEXA_Services_Tools::ServiceStop("Tools_Hang", "", false, {}, {}, fastPolicy()));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 10 * 30ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(state("Tools_Hang"), ServiceState::StopPending);
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceProcessRunning(pid));

    // With the kill option the process recorded before the stop is removed.
    bool afterCalled = false;
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceStop("Tools_Hang", "", true, {}, [&] { afterCalled = true; },
                                                  fastPolicy()));
    EXPECT_TRUE(afterCalled);
    EXPECT_FALSE(TVEXA_Services_Tools::ServiceProcessRunning(pid));
    EXPECT_EQ(state("Tools_Hang"), ServiceState::Stopped);
}

TEST_F(ServiceStartStopTest, GuardianPolicyBoundsTheStopPendingWait) {
    install("Tools_Guard", "hang");
    ASSERT_TRUE(startAndWait("Tools_Guard"));
    auto process = vexa::platform::ServiceStatusFile::Read("Tools_Guard").process;
    auto policy = TServiceStopPolicy::Guardian();
    policy.StopRequestInterval = 50ms;
    policy.StopPendingInterval = 20ms;
    // Ten waits end after about 200 ms (the policy's own intervals would take 30 s, an
    // unbounded wait for ever); without the kill step the process stays.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(TVEXA_Services_Tools::ServiceStop("Tools_Guard", "", false, {}, {}, policy));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms);
    EXPECT_TRUE(vexa::platform::ProcessMatches(process));
    vexa::platform::TerminateVerified(process);
}

TEST_F(ServiceStartStopTest, CrashedServiceHasNoProcess) {
    vexa::platform::ServiceConfig c;
    c.binaryPath = std::string(VEXA_TEST_SERVICE_PROGRAM) + " --name=Tools_Crash --mode=crash --crash-after=100";
    scm.Install("Tools_Crash", c);
    installed.push_back("Tools_Crash");
    // The running state lasts only until the crash, which a loaded machine's poll can
    // miss: the start shows in the log the service writes as it starts.
    TVEXA_Services_Tools::ServiceStart("Tools_Crash", "");
    ASSERT_TRUE(waitUntil([&] { return sandbox.eventLog().find("Tools_Crash running build") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] { return state("Tools_Crash") == ServiceState::Stopped; }));
    EXPECT_EQ(TVEXA_Services_Tools::ServiceProcessID("Tools_Crash", ""), 0u);
    EXPECT_FALSE(TVEXA_Services_Tools::ServiceProcessRunning("Tools_Crash"));
    // Stopping a dead service kills nothing and returns at once.
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceStop("Tools_Crash", "", true, {}, {}, fastPolicy()));
}

TEST_F(ServiceStartStopTest, FailuresCarryTheirTexts) {
    install("Tools_Err");
    EXPECT_EQ(messageOf([] { TVEXA_Services_Tools::ServiceStart("Tools_Err", "SRV01"); }),
              "ServiceManager not available");
    EXPECT_EQ(messageOf([] { TVEXA_Services_Tools::ServiceProcessID("Tools_Err", "SRV01"); }),
              "ServiceManager not available");
    EXPECT_EQ(messageOf([] { TVEXA_Services_Tools::ServiceStop("Tools_Err", "SRV01", false); }),
              "ServiceManager not available");
    EXPECT_EQ(messageOf([] { TVEXA_Services_Tools::ServiceStart("Nope", ""); }), "Nope not available");
    EXPECT_EQ(messageOf([] { TVEXA_Services_Tools::ServiceStop("Nope", "", true); }), "Nope not available");
    EXPECT_EQ(messageOf([] { TVEXA_Services_Tools::CheckServiceUpdate("Nope"); }), "Nope not available");
    EXPECT_EQ(messageOf([] { TVEXA_Services_Tools::ServiceProcessRunning(std::string("Nope")); }),
              "Nope not available");
    EXPECT_FALSE(TVEXA_Services_Tools::ServiceProcessRunning(0u));
}

TEST_F(ServiceStartStopTest, AServiceThatIgnoresTheStopRequestEndsTheWait) {
    install("Tools_Deaf", "deaf");
    ASSERT_TRUE(startAndWait("Tools_Deaf"));
    auto pid = TVEXA_Services_Tools::ServiceProcessID("Tools_Deaf", "");
    bool afterCalled = false;

    // Without the kill option: the capped requests end in the stop failure.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf([&] {
                  TVEXA_Services_Tools::ServiceStop("Tools_Deaf", "", false, {}, [&] { afterCalled = true; },
                                                    fastPolicy());
              }),
              "Tools_Deaf stop failed");
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 15 * 50ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(afterCalled);
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceProcessRunning(pid));
    EXPECT_EQ(state("Tools_Deaf"), ServiceState::Running);

    // With it: killed after the requests.
    EXPECT_TRUE(TVEXA_Services_Tools::ServiceStop("Tools_Deaf", "", true, {}, [&] { afterCalled = true; },
                                                  fastPolicy()));
    EXPECT_TRUE(afterCalled);
    EXPECT_FALSE(TVEXA_Services_Tools::ServiceProcessRunning(pid));
}

TEST_F(ServiceStartStopTest, AProcessStillEndingAfterItsStoppedReportIsAwaitedNotKilled) {
    // Each process lingers after it reported stopped; the stop waits for it up to the
    // policy's bound, and only a process that outlives the bound is killed.
    struct Case {
        const char* name;
        int exitDelayMs;
        bool kill;
        std::chrono::milliseconds exitWait;
        bool stopped;
        bool endedItself;
    };
    const Case cases[] = {
        {"Linger_Kill", 300, true, 5000ms, true, true},
        {"Linger_NoKill", 300, false, 5000ms, true, true},
        {"Stuck_Kill", 60000, true, 200ms, true, false},
        {"Stuck_NoKill", 60000, false, 200ms, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.name, "normal", "--exit-delay=" + std::to_string(c.exitDelayMs));
        ASSERT_TRUE(startAndWait(c.name));
        const auto process = vexa::platform::ServiceStatusFile::Read(c.name).process;
        TServiceStopPolicy policy = fastPolicy();
        policy.ProcessExitWait = c.exitWait;

        EXPECT_EQ(TVEXA_Services_Tools::ServiceStop(c.name, "", c.kill, {}, {}, policy), c.stopped);
        EXPECT_EQ(vexa::platform::ProcessMatches(process), !c.stopped);
        EXPECT_EQ(state(c.name), ServiceState::Stopped);
        const std::string ended = std::string(c.name) + " ended";
        if (c.endedItself) EXPECT_NE(sandbox.eventLog().find(ended), std::string::npos) << sandbox.eventLog();
        else EXPECT_EQ(sandbox.eventLog().find(ended), std::string::npos);
        vexa::platform::TerminateVerified(process);  // the stuck one reports no process any more
    }
}

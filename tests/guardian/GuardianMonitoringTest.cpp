#include <signal.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/registry/Registry.h"
#include "tests/guardian/GuardianFixture.h"

namespace vexa::test {

namespace {

using platform::ServiceState;

std::string threadEntry(const std::string& details) {
    return std::string("VEXA_Services_Guardian\r\n\r\n") + details;
}

}  // namespace

TEST_F(GuardianTest, KilledServiceIsStartedAgainAtOnce) {
    installService("Svc_A");
    const std::string guid = registerService("Svc_A", 1);
    installReferenceService();
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_A", ServiceState::Running));
    ASSERT_TRUE(waitForState(ReferenceService, ServiceState::Running));

    // As quick as the reference's restart right before it (see restartBound).
    const auto reference = restartAfterKill(ReferenceService);
    ASSERT_TRUE(reference) << sandbox.eventLog();
    const auto took = restartAfterKill("Svc_A");
    ASSERT_TRUE(took) << "not started again\n" << sandbox.eventLog();
    EXPECT_LT(*took, restartBound(*reference)) << "the reference took " << reference->count() << " ms";

    EXPECT_EQ(count(threadEntry("starting monitoring thread for id: " + guid)), 1);
    EXPECT_EQ(count("Svc_A started"), 2);
    // The end it did not ask for is reported once, before the new start.
    const std::string ended = "Svc_A ended with signal 9 (SIGKILL); it wrote nothing to stderr (" +
                              (sandbox.runDir() / "output" / "SVC_A.stderr").string() + ")";
    EXPECT_EQ(count(ended), 1);
    EXPECT_LT(indexOf(ended), indexOf("Svc_A started", indexOf("Svc_A started") + 1));
    // The end of the stop the guardian makes is not reported.
    EXPECT_EQ(stopGuardian(), 0);
    int ends = 0;
    for (const auto& e : entries()) ends += e.message.starts_with("Svc_A ended");
    EXPECT_EQ(ends, 1);
    const auto all = entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().message, "VEXA_Services_Guardian start");
    EXPECT_EQ(all.front().type, 0);
    EXPECT_EQ(all.front().source, "VEXA_Services_Guardian");
}

// A program that fails at start (as one with a damaged hive does) says why: one entry per
// end with its exit code and the end of its stderr, bounded; its output goes to files
// of its own, never into the event log; the restarts keep their pace of about one a
// second.
TEST_F(GuardianTest, ServiceThatFailsAtStartSaysWhyOncePerEnd) {
    installService("Svc_Fail", "--fail-at-start=3");
    registerService("Svc_Fail", 1);
    const auto t0 = std::chrono::steady_clock::now();
    startGuardian();
    const std::string prefix = "Svc_Fail ended with exit code 3; its last output on stderr (" +
                               (sandbox.runDir() / "output" / "SVC_FAIL.stderr").string() + "):\r\n";
    auto ends = [&] {
        std::vector<LoggedEntry> found;
        for (const auto& e : entries())
            if (e.message.starts_with("Svc_Fail ended")) found.push_back(e);
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return ends().size() >= 3; }, 15000ms)) << sandbox.eventLog();
    ASSERT_EQ(stopGuardian(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const auto found = ends();
    const int starts = count("Svc_Fail started");
    EXPECT_LE(starts, static_cast<int>(seconds) + 1) << "more than one start a second";
    EXPECT_GE(static_cast<int>(found.size()), starts - 1) << "an end without its entry";
    EXPECT_LE(static_cast<int>(found.size()), starts);
    for (const auto& e : found) {
        ASSERT_TRUE(e.message.starts_with(prefix)) << e.message.substr(0, 200);
        EXPECT_EQ(e.type, 1);
        const std::string tail = e.message.substr(prefix.size());
        EXPECT_LE(tail.size(), 4096u);
        EXPECT_GT(tail.size(), 4000u);
        EXPECT_TRUE(tail.starts_with("Svc_Fail error line ")) << "begins with a whole line";
        EXPECT_TRUE(tail.ends_with("Svc_Fail error line 199"));
        EXPECT_EQ(tail.find("Svc_Fail error line 0\n"), std::string::npos);
    }
    // The output itself is in the service's files; the event log holds entries only.
    EXPECT_EQ(readFile(sandbox.runDir() / "output" / "SVC_FAIL.stdout"), "stdout of Svc_Fail\n");
    EXPECT_TRUE(readFile(sandbox.runDir() / "output" / "SVC_FAIL.stderr").ends_with("Svc_Fail error line 199\n"));
    std::istringstream log(sandbox.eventLog());
    for (std::string line; std::getline(log, line);) EXPECT_TRUE(line.starts_with("{\"time\":")) << line;
}

// A guardian that took over from one that died finds the service running and leaves it
// alone; that program is not its child, so when it ends its exit code is unknown, but
// its end is still reported once.
TEST_F(GuardianTest, NewGuardianAdoptsARunningServiceAndReportsItsEnd) {
    installService("Svc_Adopt");
    const std::string guid = registerService("Svc_Adopt", 1);
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_Adopt", ServiceState::Running));
    const auto adopted = serviceProcess("Svc_Adopt");
    ::kill(guardian->pid(), SIGKILL);
    guardian->wait(5000ms);

    guardian = std::make_unique<ChildProcess>(std::vector<std::string>{VEXA_GUARDIAN_PROGRAM},
                                              (sandbox.root() / "guardian2.out").string());
    const std::string monitoring = threadEntry("starting monitoring thread for id: " + guid);
    ASSERT_TRUE(waitUntil([&] { return count(monitoring) == 2; }, 15000ms)) << sandbox.eventLog();
    std::this_thread::sleep_for(1500ms);  // the new worker's first cycles
    EXPECT_EQ(serviceProcess("Svc_Adopt"), adopted);
    EXPECT_EQ(count("Svc_Adopt started"), 1);

    ::kill(static_cast<pid_t>(adopted.pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return count("Svc_Adopt started") == 2; }, 20s)) << sandbox.eventLog();
    const std::string ended = "Svc_Adopt ended; its exit code is unknown (started before this guardian run); "
                              "it wrote nothing to stderr (" +
                              (sandbox.runDir() / "output" / "SVC_ADOPT.stderr").string() + ")";
    EXPECT_EQ(count(ended), 1) << sandbox.eventLog();
    EXPECT_LT(indexOf(ended), indexOf("Svc_Adopt started", indexOf("Svc_Adopt started") + 1));
}

// A start the control layer refuses says why, in the worker's entry and for /START.
TEST_F(GuardianTest, RefusedStartNamesItsReason) {
    const std::string missing = (sandbox.root() / "bin" / "no-such-program").string();
    installService("Svc_NoProgram", "", missing);
    registerService("Svc_NoProgram", 1);
    startGuardian();
    const std::string refused = "Svc_NoProgram starting failed with and Exception\r\nEVEXAServiceException\r\n"
                                "Svc_NoProgram could not be started: No such file or directory: " + missing;
    EXPECT_TRUE(waitUntil([&] { return count(refused) >= 1; })) << sandbox.eventLog();
    EXPECT_EQ(count("Svc_NoProgram started"), 0);
    EXPECT_EQ(stopGuardian(), 0);

    platform::ServiceConfig record;
    record.binaryPath = missing;
    scm.Install(Guardian, record);
    const auto start = runGuardian({"/START"});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_NE(start.output.find("VEXA_Services_Guardian could not be started: No such file or directory: " + missing),
              std::string::npos)
        << start.output;
}

TEST_F(GuardianTest, OnlyEntriesWithStateExactlyOneAreMonitored) {
    const std::vector<std::pair<std::string, int>> table = {{"Svc_S0", 0}, {"Svc_S2", 2}, {"Svc_S3", 3},
                                                            {"Svc_S1", 1}};
    for (const auto& [name, state] : table) {
        installService(name);
        registerService(name, state);
    }
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_S1", ServiceState::Running));
    std::this_thread::sleep_for(1500ms);
    for (const auto& [name, state] : table)
        EXPECT_EQ(serviceState(name), state == 1 ? ServiceState::Running : ServiceState::Stopped) << name;
    int threads = 0;
    for (const auto& e : entries()) threads += e.message.find("starting monitoring thread") != std::string::npos;
    EXPECT_EQ(threads, 1);
}

// A service without record fails once a second; an unreadable subkey is reported
// once; neither keeps the good entry from running.
TEST_F(GuardianTest, BrokenEntriesAreReportedAndDoNotHinderTheOthers) {
    registerService("Svc_Ghost", 1);
    {
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
        ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\VEXAServiceGuardian\\MonitoredServices\\NotAGuid", true));
        reg.WriteInteger("State", 1);
    }
    installService("Svc_Good");
    registerService("Svc_Good", 1);
    // The rate is judged over the guardian's whole run so far: several failures are
    // awaited (bounded: a loaded machine may stretch the seconds), not a fixed time.
    const auto t0 = std::chrono::steady_clock::now();
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_Good", ServiceState::Running));
    const auto failures = [&] {
        return count("Svc_Ghost starting failed with and Exception\r\nEVEXAServiceException\r\nSvc_Ghost not available");
    };
    EXPECT_TRUE(waitUntil([&] { return failures() >= 3; }, 15000ms));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(failures(), static_cast<int>(seconds) + 1) << "more than one failure a second";
    int skipped = 0;
    for (const auto& e : entries())
        if (e.source == Guardian && e.message.find("NotAGuid") != std::string::npos) {
            ++skipped;
            EXPECT_EQ(e.type, 1);
        }
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(serviceState("Svc_Good"), ServiceState::Running);
}

TEST_F(GuardianTest, UpdateFileReplacesTheProgramBeforeTheStart) {
    const auto program = sandbox.root() / "bin" / "upd_svc";
    const auto update = sandbox.root() / "bin" / "upd_svc.upd";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, program);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_V2_PROGRAM, update);
    std::filesystem::permissions(program, std::filesystem::perms(0750));
    std::filesystem::permissions(update, std::filesystem::perms(0600));
    const auto updateTime = std::filesystem::last_write_time(update);

    installService("Svc_Upd", "", program.string());
    registerService("Svc_Upd", 1);
    startGuardian();
    ASSERT_TRUE(waitUntil([&] { return count("Svc_Upd running build 2") == 1; })) << "the new build did not run\n" << sandbox.eventLog();
    EXPECT_EQ(count("Svc_Upd running build 1"), 0);
    EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_V2_PROGRAM));
    EXPECT_EQ(std::filesystem::status(program).permissions(), std::filesystem::perms(0750));
    EXPECT_EQ(std::filesystem::last_write_time(program), updateTime);
    EXPECT_TRUE(std::filesystem::exists(update));
    // No temporary file is left beside the program.
    int files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(program.parent_path())) ++files;
    EXPECT_EQ(files, 2);

    // Started again after a crash: the same version is not copied again.
    ::kill(static_cast<pid_t>(serviceProcess("Svc_Upd").pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return count("Svc_Upd running build 2") == 2; }));
}

// Dropped while it is still starting: the stop waits for it and then stops it.
TEST_F(GuardianTest, ServiceStillStartingWhenDroppedIsStopped) {
    installService("Svc_Slow", "--start-delay=600");
    const std::string guid = registerService("Svc_Slow", 1);
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_Slow", ServiceState::StartPending));
    setState(guid, 0);
    ASSERT_TRUE(waitUntil([&] { return count("Svc_Slow stopped") == 1; }, 20s));
    EXPECT_EQ(serviceState("Svc_Slow"), ServiceState::Stopped);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(serviceState("Svc_Slow"), ServiceState::Stopped);
    EXPECT_EQ(count("Svc_Slow started"), 1);
}

// The program's folder cannot take the copy: the failure is logged and the old program
// runs.
TEST_F(GuardianTest, FailedUpdateCopyIsLoggedAndTheOldProgramStarts) {
    const auto folder = sandbox.root() / "locked";
    const auto program = folder / "upd_svc";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, program);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_V2_PROGRAM, folder / "upd_svc.upd");
    if (runCommand({"chattr", "+i", folder.string()}).exitCode != 0)
        GTEST_SKIP() << "the file system cannot lock the folder";
    struct Unlock {
        std::filesystem::path folder;
        ~Unlock() { runCommand({"chattr", "-i", folder.string()}); }
    } unlock{folder};

    installService("Svc_Locked", "", program.string());
    registerService("Svc_Locked", 1);
    startGuardian();
    ASSERT_TRUE(waitUntil([&] { return count("Svc_Locked running build 1") == 1; })) << sandbox.eventLog();
    EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_PROGRAM));
    int failures = 0;
    for (const auto& e : entries())
        if (e.type == 1 && e.message.rfind("Update file " + (folder / "upd_svc.upd").string() + " could not be copied over", 0) == 0)
            ++failures;
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(stopGuardian(), 0);
}

// A program that writes its stop to its status file itself and then fails gets its end
// told like any other end the guardian did not cause; one that ends cleanly after its
// own stop does not.
TEST_F(GuardianTest, FailingEndAfterAReportedStopIsTold) {
    struct Case {
        std::string name;
        int exitCode;
    };
    const std::vector<Case> cases{{"Svc_Self7", 7}, {"Svc_Self0", 0}};
    for (const auto& c : cases) {
        const auto script = sandbox.root() / (c.name + ".sh");
        std::string stem = c.name;
        for (char& ch : stem) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const auto status = sandbox.runDir() / (stem + ".status");
        std::ofstream(script) << "#!/bin/sh\n"
                              << "sleep 0.2\n"
                              << "printf 'state=1\\npid=0\\nstarttime=0\\n' > '" << status.string() << ".new'\n"
                              << "mv '" << status.string() << ".new' '" << status.string() << "'\n"
                              << "echo '" << c.name << " gave up: the disk is full' >&2\n"
                              << "exit " << c.exitCode << "\n";
        std::filesystem::permissions(script, std::filesystem::perms(0755));
        installService(c.name, "", script.string());
        registerService(c.name, 1);
    }
    startGuardian();
    ASSERT_TRUE(waitUntil([&] { return count("Svc_Self7 started") >= 3 && count("Svc_Self0 started") >= 3; },
                          15000ms)) << sandbox.eventLog();
    ASSERT_TRUE(waitUntil([&] {
        int ends = 0;
        for (const auto& e : entries()) ends += e.message.starts_with("Svc_Self7 ended");
        return ends >= 2;
    }, 20s)) << sandbox.eventLog();
    ASSERT_EQ(stopGuardian(), 0);

    const std::string expected = "Svc_Self7 ended with exit code 7; its last output on stderr (" +
                                 (sandbox.runDir() / "output" / "SVC_SELF7.stderr").string() +
                                 "):\r\nSvc_Self7 gave up: the disk is full";
    int told = 0;
    for (const auto& e : entries()) {
        EXPECT_FALSE(e.message.starts_with("Svc_Self0 ended")) << e.message;
        EXPECT_NE(e.type, 2) << "no warning: " << e.message;
        if (!e.message.starts_with("Svc_Self7 ended")) continue;
        EXPECT_EQ(e.message, expected);
        EXPECT_EQ(e.type, 1);
        ++told;
    }
    // One entry per end: every start but the last one (stopped by the guardian) has ended.
    const int starts = count("Svc_Self7 started");
    EXPECT_GE(told, starts - 2);
    EXPECT_LE(told, starts);
}

}  // namespace vexa::test

#include <signal.h>

#include "platform/registry/Registry.h"
#include "tests/guardian/GuardianFixture.h"

namespace vexa::test {

namespace {

using platform::ServiceState;

std::string threadEntry(const std::string& details) {
    return std::string("VEXA_Services_Guardian\r\n\r\n") + details;
}

}  // namespace

TEST_F(GuardianTest, KilledServiceIsStartedAgainWithinThreeSeconds) {
    installService("Svc_A");
    const std::string guid = registerService("Svc_A", 1);
    startGuardian();
    ASSERT_TRUE(waitForState("Svc_A", ServiceState::Running));
    const auto first = serviceProcess("Svc_A");

    ::kill(static_cast<pid_t>(first.pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] {
        const auto now = serviceProcess("Svc_A");
        return serviceState("Svc_A") == ServiceState::Running && now.pid != 0 && !(now == first);
    }, 3000ms)) << "not started again within 3 s";

    EXPECT_EQ(count(threadEntry("starting monitoring thread for id: " + guid)), 1);
    EXPECT_EQ(count("Svc_A started"), 2);
    const auto all = entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().message, "VEXA_Services_Guardian start");
    EXPECT_EQ(all.front().type, 0);
    EXPECT_EQ(all.front().source, "VEXA_Services_Guardian");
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
    ASSERT_TRUE(waitUntil([&] { return count("Svc_Slow stopped") == 1; }, 6000ms));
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

}  // namespace vexa::test

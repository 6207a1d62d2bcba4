// The units and the service user of dist/ as an administrator installs them: accepted
// and rated by systemd-analyze, the user made by systemd-sysusers, and the guardian's
// update swap run with that unit's user, umask and writable paths.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "framework/core/Guid.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "guardian/threads/GuardianStopBounds.h"
#include "platform/service/LocalServiceManager.h"
#include "tests/guardian/GuardianFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PassableFolders.h"
#include "tests/support/SystemdUnit.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

namespace {

const std::filesystem::path kDist = std::filesystem::path(VEXA_SOURCE_DIR) / "dist";
const std::filesystem::path kGuardianUnit = kDist / "systemd/vexaservicesguardian.service";
const std::filesystem::path kMailUnit = kDist / "systemd/vexa-mail-service.service";
constexpr uid_t kNobody = 65534;

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

TEST(GuardianUnitFile, LeavesTheServicesToTheGuardianAndOutwaitsItsStops) {
    const SystemdUnit unit(kGuardianUnit);
    EXPECT_EQ(unit.Value("Service", "KillMode"), "process");
    const std::string exec = unit.Value("Service", "ExecStart");
    EXPECT_EQ(exec.substr(exec.rfind('/') + 1), "vexaservicesguardian");
    EXPECT_TRUE(contains(unit.Words("Unit", "After"), "firebird3.0.service")) << "the database server comes first";

    // The stop time-out lies above the bounded stops of several services.
    const TGuardianStopBounds bounds;
    const auto perService = bounds.StartPendingInterval * bounds.StartPendingChecks +
                            bounds.Stop.StopRequestInterval * bounds.Stop.StopRequests +
                            bounds.Stop.StopPendingInterval * bounds.Stop.StopPendingChecks;
    const std::string timeout = unit.Value("Service", "TimeoutStopSec");
    ASSERT_TRUE(std::regex_match(timeout, std::regex("[0-9]+")));
    EXPECT_GT(std::chrono::seconds(std::stoi(timeout)), perService * 5);
}

// Both units: the service user, folders with their modes, a umask that leaves others
// out, a start limit, sandboxing rated at most 1.7, and nothing systemd-analyze objects to.
TEST(GuardianUnitFile, BothUnitsRunSandboxedAsTheServiceUser) {
    struct Case {
        std::filesystem::path file;
        std::string program;
    } units[] = {{kGuardianUnit, VEXA_GUARDIAN_PROGRAM}, {kMailUnit, VEXA_MAIL_SERVICE_PROGRAM}};
    for (const auto& c : units) {
        SCOPED_TRACE(c.file.filename().string());
        const SystemdUnit unit(c.file);
        EXPECT_EQ(unit.Value("Service", "User"), "vexa");
        EXPECT_EQ(unit.Value("Service", "Group"), "vexa");
        EXPECT_EQ(unit.Value("Service", "UMask"), "0007");
        EXPECT_EQ(unit.Words("Service", "StateDirectory"), (std::vector<std::string>{"vexa", "vexa/registry"}));
        EXPECT_EQ(unit.Value("Service", "StateDirectoryMode"), "2770");
        EXPECT_EQ(unit.Words("Service", "RuntimeDirectory"), (std::vector<std::string>{"vexa"}));
        EXPECT_EQ(unit.Value("Service", "RuntimeDirectoryMode"), "2770");
        EXPECT_EQ(unit.Value("Service", "RuntimeDirectoryPreserve"), "yes") << "status files outlive a restart";
        EXPECT_EQ(unit.Value("Service", "ProtectSystem"), "strict");
        EXPECT_FALSE(unit.Value("Unit", "StartLimitIntervalSec").empty());
        EXPECT_FALSE(unit.Value("Unit", "StartLimitBurst").empty());
        EXPECT_EQ(unit.Value("Service", "Restart"), "on-failure");

        if (SystemdAnalyze().empty()) GTEST_SKIP() << "systemd-analyze is not installed: the units are not rated";
        const auto verify = VerifyUnit(unit, c.program);
        EXPECT_EQ(verify.exitCode, 0) << verify.output;
        // Settings it cannot parse are only warned about: none may be named.
        EXPECT_EQ(verify.output.find(c.file.filename().string()), std::string::npos) << verify.output;
        const auto exposure = SecurityExposure(unit);
        ASSERT_TRUE(exposure);
        EXPECT_LE(*exposure, 1.7);
    }
}

TEST(GuardianUnitFile, SysusersMakesTheServiceUserAndItsGroup) {
    if (::access("/usr/bin/systemd-sysusers", X_OK) != 0 && ::access("/bin/systemd-sysusers", X_OK) != 0)
        GTEST_SKIP() << "systemd-sysusers is not installed";
    TempDir root("vexa-sysroot");
    std::filesystem::create_directories(root.path() / "etc");
    const auto result =
        runCommand({"systemd-sysusers", "--root=" + root.path().string(), (kDist / "sysusers.d/vexa.conf").string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::regex user("(^|\n)vexa:x:([0-9]+):([0-9]+):VEXA services:/var/lib/vexa:[^\n]*\n");
    const std::regex group("(^|\n)vexa:x:([0-9]+):\n");
    std::smatch u, g;
    const std::string passwd = readFile(root.path() / "etc/passwd"), groups = readFile(root.path() / "etc/group");
    ASSERT_TRUE(std::regex_search(passwd, u, user)) << passwd;
    ASSERT_TRUE(std::regex_search(groups, g, group)) << groups;
    EXPECT_EQ(u[3], g[2]) << "the group vexa is the user's own";
    EXPECT_LT(std::stoi(u[2]), 1000) << "a system user";
}

// The run folder the units name and its lock folder, as tmpfiles.d makes them at boot
// for the user sysusers.d makes: the run folder the group's to write, without the
// sticky bit (members rename status files over each other's), the lock folder with it
// (only a lock file's owner or the service user removes one).
TEST(GuardianUnitFile, TmpfilesMakesTheRunFolderAndItsStickyLockFolder) {
    const SystemdUnit guardianUnit(kGuardianUnit), mailUnit(kMailUnit);
    for (const auto* unit : {&guardianUnit, &mailUnit}) {
        EXPECT_EQ(unit->Values("Service", "Environment"),
                  (std::vector<std::string>{"VEXA_REGISTRY_DIR=/var/lib/vexa/registry", "VEXA_RUN_DIR=/run/vexa"}));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folders to the service user";
    for (const char* tool : {"systemd-sysusers", "systemd-tmpfiles"})
        if (runCommand({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0) GTEST_SKIP() << tool << " is not installed";
    TempDir root("vexa-sysroot");
    std::filesystem::create_directories(root.path() / "etc");
    auto users = runCommand({"systemd-sysusers", "--root=" + root.path().string(), (kDist / "sysusers.d/vexa.conf").string()});
    ASSERT_EQ(users.exitCode, 0) << users.output;
    // Twice: the second run finds them made (as at every boot).
    for (int run = 0; run < 2; ++run) {
        auto made = runCommand({"systemd-tmpfiles", "--create", "--root=" + root.path().string(),
                                (kDist / "tmpfiles.d/vexa.conf").string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    struct stat run {}, locks {};
    ASSERT_EQ(::stat((root.path() / "run/vexa").c_str(), &run), 0);
    ASSERT_EQ(::stat((root.path() / "run/vexa/locks").c_str(), &locks), 0);
    EXPECT_EQ(run.st_mode & 07777, 02770u);
    EXPECT_EQ(locks.st_mode & 07777, 03770u);
    EXPECT_NE(run.st_uid, 0u);
    EXPECT_EQ(locks.st_uid, run.st_uid);
    EXPECT_EQ(locks.st_gid, run.st_gid);
    const std::string passwd = readFile(root.path() / "etc/passwd");
    EXPECT_NE(passwd.find("vexa:x:" + std::to_string(run.st_uid) + ":" + std::to_string(run.st_gid) + ":"),
              std::string::npos)
        << passwd;
}

// The update swap as the guardian's unit runs it: an unprivileged user (nobody stands in
// for vexa), the unit's umask, and a file system that is read-only except for the
// unit's writable paths (ProtectSystem=strict with ReadWritePaths, StateDirectory,
// RuntimeDirectory and PrivateTmp), all laid out under a folder that stands for "/".
TEST_F(GuardianTest, UpdateSwapWorksWithTheUnitsUserAndWritablePaths) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and another user";
    if (runCommand({"unshare", "--mount", "true"}).exitCode != 0) GTEST_SKIP() << "no mount namespaces here";
    const SystemdUnit unit(kGuardianUnit);
    TempDir fakeRoot("vexa-root");
    const auto& R = fakeRoot.path();
    // The service user must reach it (it lies in the sandbox's temp folder).
    for (auto p = R; p != sandbox.root().parent_path() && p.has_relative_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    auto inRoot = [&](const std::string& absolute) { return R / std::filesystem::path(absolute).relative_path(); };

    // The writable paths the unit grants, with their modes, owned by the service user.
    const mode_t dirMode = static_cast<mode_t>(std::stoul(unit.Value("Service", "StateDirectoryMode"), nullptr, 8));
    std::vector<std::filesystem::path> writable;
    for (const auto& p : unit.Words("Service", "ReadWritePaths")) writable.push_back(inRoot(p));
    for (const auto& p : unit.Words("Service", "StateDirectory")) writable.push_back(inRoot("/var/lib/" + p));
    for (const auto& p : unit.Words("Service", "RuntimeDirectory")) writable.push_back(inRoot("/run/" + p));
    writable.push_back(inRoot("/tmp"));
    for (const auto& dir : writable) {
        std::filesystem::create_directories(dir);
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
        ::chmod(dir.c_str(), dir == inRoot("/tmp") ? 01777 : dirMode);
    }
    for (const auto& parent : {"/opt", "/opt/vexa", "/var", "/var/lib", "/run"}) ::chmod(inRoot(parent).c_str(), 0755);
    std::map<std::string, std::string> environment;
    for (const auto& assignment : unit.Values("Service", "Environment")) {
        const auto eq = assignment.find('=');
        environment[assignment.substr(0, eq)] = inRoot(assignment.substr(eq + 1)).string();
    }
    ASSERT_TRUE(environment.count("VEXA_REGISTRY_DIR") && environment.count("VEXA_RUN_DIR"));
    const auto registry = std::filesystem::path(environment["VEXA_REGISTRY_DIR"]);
    const auto runDir = std::filesystem::path(environment["VEXA_RUN_DIR"]);
    const auto events = inRoot("/var/lib/vexa/events.jsonl");

    // The guarded program where the README installs it, with a newer build waiting.
    const auto bin = inRoot("/opt/vexa/bin");
    const auto program = bin / "upd_svc";
    std::filesystem::copy_file(VEXA_TEST_SERVICE_PROGRAM, program);
    std::filesystem::copy_file(VEXA_TEST_SERVICE_V2_PROGRAM, bin / "upd_svc.upd");
    for (const auto& f : {program, bin / "upd_svc.upd"}) ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
    ::chmod(program.c_str(), 0750);

    // Its record and its entry in the unit's registry, made as an administrator would.
    ::setenv("VEXA_REGISTRY_DIR", registry.c_str(), 1);
    platform::ServiceConfig record;
    record.binaryPath = program.string() + " --name=Svc_Swap";
    platform::LocalServiceManager().Install("Svc_Swap", record);
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("Svc_Swap", NewGuidText(), 1, 0);
    for (const auto& f : std::filesystem::recursive_directory_iterator(registry)) ::chown(f.path().c_str(), kNobody, kNobody);

    // The guardian from where that user can reach it (the checkout may lie in a private folder).
    const PassableFile guardian(VEXA_GUARDIAN_PROGRAM);
    std::string script = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 97\n"
                         "for w in \"$@\"; do mount --bind \"$w\" \"$w\" && mount -o remount,bind,rw \"$w\" || exit 98; done\n"
                         "umask " + unit.Value("Service", "UMask") + "\n"
                         "exec setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/env -i"
                         " PATH=/usr/bin:/bin HOME=" + inRoot("/var/lib/vexa").string() +
                         " VEXA_REGISTRY_DIR=" + registry.string() + " VEXA_RUN_DIR=" + runDir.string() +
                         " VEXA_EVENTLOG_FILE=" + events.string() + " VEXA_GUARDIAN_STOP_INTERVAL_MS=100 " +
                         guardian.path().string();
    std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, R.string()};
    for (const auto& dir : writable) argv.push_back(dir.string());
    ChildProcess unitGuardian(argv, (sandbox.root() / "unit-guardian.out").string());

    auto logged = [&](const std::string& text) { return readFile(events).find(text) != std::string::npos; };
    ASSERT_TRUE(waitUntil([&] { return logged("Svc_Swap running build 2"); }, 15000ms))
        << readFile(events) << readFile(sandbox.root() / "unit-guardian.out");
    EXPECT_EQ(readFile(program), readFile(VEXA_TEST_SERVICE_V2_PROGRAM));
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_FALSE(logged("Svc_Swap running build 1"));
    EXPECT_FALSE(logged("could not be copied"));

    ::kill(unitGuardian.pid(), SIGTERM);
    EXPECT_EQ(unitGuardian.wait(15000ms), 0) << readFile(sandbox.root() / "unit-guardian.out");
    EXPECT_TRUE(logged("Svc_Swap stopped"));
    // The lock folder the guardian made in the unit's run folder: as open as that folder,
    // with the sticky bit.
    struct stat locks {};
    ASSERT_EQ(::stat((runDir / "locks").c_str(), &locks), 0);
    EXPECT_EQ(locks.st_mode & 07777, (dirMode & 07777) | S_ISVTX);
    EXPECT_EQ(locks.st_uid, kNobody);
    // What the guardian and its service made (run folder, output, event log), others
    // may not read.
    std::vector<std::filesystem::path> made{events};
    for (const auto& f : std::filesystem::recursive_directory_iterator(runDir)) made.push_back(f.path());
    EXPECT_GT(made.size(), 3u);
    for (const auto& f : made) {
        struct stat info {};
        ASSERT_EQ(::lstat(f.c_str(), &info), 0) << f;
        EXPECT_EQ(info.st_mode & 0007, 0u) << f;
    }
}

}  // namespace vexa::test

#include "tests/support/UnprivilegedRun.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/support/PassableFolders.h"

namespace vexa::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "VEXA_TEST_UNPRIVILEGED_RUN";

void giveTo(const fs::path& folder, const UnprivilegedUser& user) {
    fs::create_directories(folder);
    if (::chown(folder.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("chown failed: " + folder.string());
    fs::permissions(folder, fs::perms(0700));
}

}  // namespace

std::optional<UnprivilegedUser> NobodyUser(std::string& why) {
    if (::geteuid() != 0) {
        why = "needs root to run a child as the user nobody";
        return std::nullopt;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        why = "no user nobody on this machine";
        return std::nullopt;
    }
    // The test's folders lie in the test process's own folder, which must be passable.
    const char* processRoot = std::getenv("VEXA_TEST_PROCESS_ROOT");
    const fs::path closed = ClosedFolderOnTheWayTo(processRoot ? fs::path(processRoot) : fs::temp_directory_path());
    if (!closed.empty()) {
        why = "the user nobody cannot pass " + closed.string() + " (only its owner may) on the way to the test's folders";
        return std::nullopt;
    }
    return UnprivilegedUser{nobody->pw_uid, nobody->pw_gid};
}

bool InUnprivilegedRun() { return std::getenv(kChildVariable) != nullptr; }

namespace {

// The command that runs the test now running again, alone, as `user`; the program (and the
// screens file of the window tests) made reachable for the user where needed.
std::vector<std::string> thisTestAs(const UnprivilegedUser& user, std::unique_ptr<PassableFile>& program,
                                    std::unique_ptr<PassableFile>& screensCopy) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // The test program, and the screens file of the window tests (from the source tree),
    // from where the user can reach them when the checkout lies in a private folder.
    program = std::make_unique<PassableFile>(fs::read_symlink("/proc/self/exe"));
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(user.uid),
                                  "--regid=" + std::to_string(user.gid), "--clear-groups", "/usr/bin/env",
                                  std::string(kChildVariable) + "=1"};
    const fs::path screens = fs::path(VEXA_TEST_SUPPORT_DIR) / "offscreen-screens.json";
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!ClosedFolderOnTheWayTo(screens.parent_path()).empty() && platform != nullptr &&
        std::string(platform).rfind("offscreen", 0) == 0) {
        screensCopy = std::make_unique<PassableFile>(screens);
        argv.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + screensCopy->path().string());
    }
    argv.insert(argv.end(), {program->path().string(), filter});
    return argv;
}

}  // namespace

CommandResult RunThisTestAs(const UnprivilegedUser& user, std::chrono::milliseconds limit) {
    std::unique_ptr<PassableFile> program, screensCopy;
    return runCommand(thisTestAs(user, program, screensCopy), limit);
}

UnprivilegedChild::UnprivilegedChild(const UnprivilegedUser& user, const std::string& logFile) {
    child_ = std::make_unique<ChildProcess>(thisTestAs(user, program_, screens_), logFile);
}

void ExpectThisTestPassesAs(const UnprivilegedUser& user) {
    const CommandResult child = RunThisTestAs(user);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

void ShareSandboxReadOnly(const Sandbox& sandbox, const UnprivilegedUser& user) {
    // Passable and readable, not writable: the sandbox and the machine hive (the folders
    // above it, the test process's own, are passable for everyone).
    fs::permissions(sandbox.root(), fs::perms(0755));
    fs::permissions(sandbox.registryDir(), fs::perms(0755));
    for (const auto& entry : fs::directory_iterator(sandbox.registryDir()))
        if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0644));
    // The user's own places.
    giveTo(sandbox.root() / "config", user);
    giveTo(sandbox.tempDir(), user);
    giveTo(sandbox.runDir(), user);
}

}  // namespace vexa::test

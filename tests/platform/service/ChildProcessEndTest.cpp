// The test helper that runs programs tells how one ended, so that a test expecting an
// exit fails on a crash and its message says it was one.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

using namespace std::chrono_literals;
using vexa::test::ChildProcess;
using vexa::test::ExitStatus;

TEST(ChildProcessEnd, AnExitCodeASignalAndNoEndYetAreToldApart) {
    struct Row {
        std::string script;
        ExitStatus expected;
        std::string text;
    };
    const std::vector<Row> rows{
        {"exit 0", ExitStatus::Exited(0), "exit code 0"},
        {"exit 3", ExitStatus::Exited(3), "exit code 3"},
        // A crash as the kernel ends it (no core here: the limit is lowered first).
        {"ulimit -c 0; kill -SEGV $$", ExitStatus::Signaled(SIGSEGV), "killed by signal 11 (SIGSEGV)"},
        {"kill -KILL $$", ExitStatus::Signaled(SIGKILL), "killed by signal 9 (SIGKILL)"},
    };
    for (const Row& row : rows) {
        ChildProcess child({"/bin/sh", "-c", row.script});
        const ExitStatus status = child.wait(30s);
        EXPECT_EQ(status, row.expected) << row.script;
        EXPECT_EQ(status.describe(), row.text) << row.script;
        // Only an exit equals a number: a crash never reads as an exit code (-1 included).
        EXPECT_EQ(status == 0, row.expected == ExitStatus::Exited(0)) << row.script;
        EXPECT_FALSE(status == -1) << row.script;
    }

    ChildProcess sleeper({"sleep", "30"});
    const ExitStatus status = sleeper.wait(50ms);
    EXPECT_TRUE(status.running());
    EXPECT_FALSE(status == -1);
    std::ostringstream printed;
    printed << status;
    EXPECT_EQ(printed.str(), "still running (no exit within the wait)");
}

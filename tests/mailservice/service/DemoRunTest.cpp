// scripts/run's demo set-up, run non-interactively: the demo mails reach the SMTP sink
// and the database records them as sent.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/Net.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

TEST(ScriptsRun, DemoMailsAreSent) {
    test::TempDir dir("vexa-demo");
    const std::string script = std::string(VEXA_SOURCE_DIR) + "/scripts/run";
    // The demo's database, sink and service start before its own wait for the mails; on a
    // loaded machine all of that takes minutes. Both bounds only decide how long a
    // failing run takes to tell (the script's wait ends first, with its verdict).
    const auto result = test::runCommand(
        // The programs as built: a test never starts a build of its own beside the others.
        {"/usr/bin/env", "VEXA_DEMO_DIR=" + dir.path().string(), "VEXA_BUILD_DIR=" + std::string(VEXA_BINARY_DIR),
         "VEXA_RUN_PREBUILT=1", "VEXA_DEMO_CHECK_SECONDS=300",
         "VEXA_DEMO_COMMAND_PORT=" + std::to_string(test::freePort()), script, "--demo-check"},
        std::chrono::seconds(480));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("VEXA_MailService start"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("3 mails received by the sink, 3 recorded as sent"), std::string::npos)
        << result.output;
    // The terminal says that the mails went out, though the demo's logging is not extended.
    EXPECT_NE(result.output.find("run: demo mail 3 of 3 went out to kunde3@example.com"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("run: all 3 demo mails went out"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vexa

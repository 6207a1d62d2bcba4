// The mail service's systemd unit: accepted by systemd-analyze (where installed) and
// giving the program more time to stop than the program's own stop bound.
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

const std::string kUnit = std::string(VEXA_SOURCE_DIR) + "/dist/systemd/vexa-mail-service.service";

TEST(MailServiceSystemdUnit, StopTimeoutAboveTheProgramsStopBound) {
    const std::string unit = test::readFile(kUnit);
    ASSERT_FALSE(unit.empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(unit, m, std::regex(R"(\nTimeoutStopSec=(\d+)\n)")));
    EXPECT_GT(std::stoi(m[1]), 20);
    EXPECT_NE(unit.find("\nKillSignal=SIGTERM\n"), std::string::npos);
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
    EXPECT_NE(unit.find("\nEnvironment=VEXA_REGISTRY_DIR="), std::string::npos);
    EXPECT_NE(unit.find("\nEnvironment=VEXA_RUN_DIR="), std::string::npos);
    EXPECT_NE(unit.find("\nExecStart=/usr/local/bin/vexa_mail_service\n"), std::string::npos)
        << "no switch: the service in the foreground";
}

TEST(MailServiceSystemdUnit, VerifiedBySystemdAnalyze) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    // verify wants the program to exist: point the copy at the built one.
    test::TempDir dir("vexa-unit");
    const std::string unit = std::regex_replace(test::readFile(kUnit), std::regex("\nExecStart=[^\n]*"),
                                                std::string("\nExecStart=") + VEXA_MAIL_SERVICE_PROGRAM);
    const auto copy = dir.path() / "vexa-mail-service.service";
    test::writeFile(copy, unit);
    const auto result = test::runCommand({"/usr/bin/systemd-analyze", "verify", copy.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Settings it cannot parse are only warned about: none may be named.
    EXPECT_EQ(result.output.find("vexa-mail-service.service"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vexa

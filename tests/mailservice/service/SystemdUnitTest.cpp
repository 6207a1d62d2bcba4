// The mail service's systemd unit: accepted by systemd-analyze (where installed) and
// giving the program more time to stop than the program's own stop bound. Its user,
// folders and sandbox are checked with the guardian's unit (guardian tests).
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/SystemdUnit.h"

namespace vexa {
namespace {

const std::string kUnit = std::string(VEXA_SOURCE_DIR) + "/dist/systemd/vexa-mail-service.service";

TEST(MailServiceSystemdUnit, StopTimeoutAboveTheProgramsStopBound) {
    const test::SystemdUnit unit(kUnit);
    const std::string timeout = unit.Value("Service", "TimeoutStopSec");
    ASSERT_TRUE(std::regex_match(timeout, std::regex("[0-9]+"))) << timeout;
    EXPECT_GT(std::stoi(timeout), 20);
    EXPECT_EQ(unit.Value("Service", "KillSignal"), "SIGTERM");
    EXPECT_EQ(unit.Value("Service", "Restart"), "on-failure");
    const auto environment = unit.Values("Service", "Environment");
    for (const char* variable : {"VEXA_REGISTRY_DIR=", "VEXA_RUN_DIR="})
        EXPECT_TRUE(std::any_of(environment.begin(), environment.end(),
                                [&](const std::string& e) { return e.starts_with(variable); }))
            << variable;
    // No switch: the service in the foreground; the program where the guardian keeps it too.
    EXPECT_EQ(unit.Value("Service", "ExecStart"), "/opt/vexa/bin/vexa_mail_service");
}

TEST(MailServiceSystemdUnit, VerifiedBySystemdAnalyze) {
    if (test::SystemdAnalyze().empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    const test::SystemdUnit unit(kUnit);
    const auto result = test::VerifyUnit(unit, VEXA_MAIL_SERVICE_PROGRAM);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Settings it cannot parse are only warned about: none may be named.
    EXPECT_EQ(result.output.find("vexa-mail-service.service"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vexa

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "guardian/threads/GuardianStopBounds.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

namespace {

const std::filesystem::path kUnit = std::filesystem::path(VEXA_SOURCE_DIR) / "dist/systemd/vexaservicesguardian.service";

// The last value of each key in the [Service] section.
std::map<std::string, std::string> serviceSection(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const auto eq = line.find('=');
        if (section == "[Service]" && eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace

TEST(GuardianUnitFile, LeavesTheServicesToTheGuardianAndOutwaitsItsStops) {
    const auto values = serviceSection(readFile(kUnit));
    ASSERT_FALSE(values.empty()) << kUnit;
    EXPECT_EQ(values.at("KillMode"), "process");
    EXPECT_EQ(values.at("ExecStart").substr(values.at("ExecStart").rfind('/') + 1), "vexaservicesguardian");

    // The stop time-out lies above the bounded stops of several services.
    const TGuardianStopBounds bounds;
    const auto perService = bounds.StartPendingInterval * bounds.StartPendingChecks +
                            bounds.Stop.StopRequestInterval * bounds.Stop.StopRequests +
                            bounds.Stop.StopPendingInterval * bounds.Stop.StopPendingChecks;
    ASSERT_TRUE(std::regex_match(values.at("TimeoutStopSec"), std::regex("[0-9]+")));
    EXPECT_GT(std::chrono::seconds(std::stoi(values.at("TimeoutStopSec"))), perService * 5);
}

TEST(GuardianUnitFile, SystemdAcceptsIt) {
    if (runCommand({"sh", "-c", "command -v systemd-analyze"}).exitCode != 0) GTEST_SKIP() << "no systemd-analyze";
    // The unit as installed, pointing at the program built here.
    TempDir dir("vexa-unit");
    std::string text = readFile(kUnit);
    text = std::regex_replace(text, std::regex("ExecStart=[^\n]*"), "ExecStart=" + std::string(VEXA_GUARDIAN_PROGRAM));
    writeFile(dir / "vexaservicesguardian.service", text);
    auto result = runCommand({"systemd-analyze", "verify", (dir / "vexaservicesguardian.service").string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace vexa::test

// A window program that used the component library returns from main with exit code 0:
// the modules' process-wide objects come apart in an order that works, also without the
// tests' habit of ending the modules by hand before the exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/DBusSessionBus.h"
#include "tests/support/Sandbox.h"

namespace {

using vexa::test::runCommand;

vexa::test::CommandResult RunProgram(const std::vector<std::string>& modules, const std::string& bus = {}) {
    std::vector<std::string> argv{"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM=offscreen"};
    if (!bus.empty()) argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    argv.push_back(VEXA_WINDOW_EXIT_PROGRAM);
    argv.insert(argv.end(), modules.begin(), modules.end());
    return runCommand(argv, std::chrono::seconds(60));
}

TEST(WindowProgramExit, EveryModuleEndsCleanlyWhenMainReturns) {
    vexa::test::Sandbox sandbox;  // the panel and label scalers keep their values in the user's hive
    vexa::test::DBusSessionBus bus;
    ASSERT_TRUE(bus.running());
    const std::vector<std::vector<std::string>> cases{
        {"collapse"}, {"label"}, {"chart"}, {"taskbar"}, {"dialogs"}, {"graphics"}, {"layer"}, {"all"},
        {"collapse", "collapse", "label", "collapse"},
    };
    for (const auto& modules : cases) {
        const auto result = RunProgram(modules, bus.address());
        EXPECT_EQ(result.exitCode, 0) << modules.front() << ":\n" << result.output;
    }
}

// The window layer's start-up connects the task-bar list when there is a session bus.
TEST(WindowProgramExit, WindowLayerConnectsTheTaskBarListAtStartUp) {
    vexa::test::Sandbox sandbox;
    vexa::test::DBusSessionBus bus;
    ASSERT_TRUE(bus.running());
    auto result = RunProgram({"layer"}, bus.address());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("task-bar list: connected"), std::string::npos) << result.output;
    result = RunProgram({"layer"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("task-bar list: none"), std::string::npos) << result.output;
}

}  // namespace

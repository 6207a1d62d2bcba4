#include "tests/support/LaptopScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace vexa::test {

namespace {

constexpr char kChildSwitch[] = "VEXA_TEST_LAPTOP_SCREEN_CHILD";

}  // namespace

bool OnLaptopScreen() { return std::getenv(kChildSwitch) != nullptr; }

void ExpectPassesOnLaptopScreen(const char* scale) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    TempDir dir("vexa-laptop-screen");
    const auto config = dir / "screen.json";
    writeFile(config, R"({"windowFrameMargins": true, "screens": [)"
                      R"({"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96}]})");
    const auto result = runCommand(
        {"/usr/bin/env", std::string(kChildSwitch) + "=1", std::string("QT_SCALE_FACTOR=") + scale,
         "QT_QPA_PLATFORM=offscreen:configfile=" + config.string(),
         std::filesystem::read_symlink("/proc/self/exe").string(),
         std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace vexa::test

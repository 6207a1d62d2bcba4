// scripts/run with the settings-window switch: the window opens on the demo registry
// that the script sets up, and stays open until it is closed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Net.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"
#include "ui/inspector/PropertyInspector.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;
using namespace std::chrono_literals;

namespace {

// Runs the script as a child process in folders of its own, takes the socket as the sign that the
// program is up, and reads the log once the child has been stopped. The second half opens the
// window inside the test process on the registry the script left behind.
TEST(ScriptsRun, ConfigServiceOpensTheSettingsWindowOnTheDemoRegistry) {
    test::TempDir dir("vexa-demo-window");
    const auto demo = dir.path() / "demo";
    const auto runtime = dir.path() / "xdg";
    // The runtime folder has to exist before the start; it is then narrowed to its owner, as is
    // required of XDG_RUNTIME_DIR.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string log = (dir.path() / "run.log").string();
    const std::string script = std::string(VEXA_SOURCE_DIR) + "/scripts/run";
    const auto socket = runtime / "vexa" / "VEXA_MAILSERVICE.sock";
    {
        // Going through env sets the variables for the child only. The offscreen platform needs no
        // display, and a free port avoids a clash with other runs.
        test::ChildProcess run({"/usr/bin/env", "VEXA_DEMO_DIR=" + demo.string(),
                                "VEXA_BUILD_DIR=" + std::string(VEXA_BINARY_DIR), "XDG_RUNTIME_DIR=" + runtime.string(),
                                "QT_QPA_PLATFORM=offscreen", "VEXA_RUN_PREBUILT=1",
                                "VEXA_DEMO_COMMAND_PORT=" + std::to_string(test::freePort()), script, "--",
                                "/CONFIGSERVICE"},
                               log);
        // Making the demo database takes a few seconds the first time.
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        // Ends at whichever comes first: the socket, an early exit of the script, or the deadline.
        // Only the socket counts as success, and the log then explains a failure.
        while (!std::filesystem::exists(socket) && run.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(std::filesystem::exists(socket)) << test::readFile(log);
        // The extra half second catches a program that makes its socket and then exits at once.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(run.running()) << "the window stays open\n" << test::readFile(log);
        run.terminate();
    }
    const std::string output = test::readFile(log);
    EXPECT_NE(output.find("run: settings window of the demo set-up"), std::string::npos) << output;
    EXPECT_EQ(output.find("demo mails queued"), std::string::npos) << "no mails for the window\n" << output;
    EXPECT_FALSE(std::filesystem::exists(demo / "smtp" / "ready")) << "no SMTP sink for the window";

    // What the window shows on that registry, for a person to look at.
    test::Sandbox sandbox;
    ::setenv("VEXA_REGISTRY_DIR", (demo / "registry").c_str(), 1);
    test::GuiApp();
    // Made only after the registry variable points at the demo folder, so that it reads the
    // connection stored there.
    TVexa_MailService_Settings window;
    window.show();
    ASSERT_EQ(window.Connections().count(), 1);
    EXPECT_EQ(window.Connections().itemText(0), QStringLiteral("VEXA Demo"));
    EXPECT_EQ(window.ConnectionInspector().DisplayText({"Database", "FileName"}),
              QString::fromStdString((demo / "demo.fdb").string()));
    test::SaveWidgetPng(window, "settings-window-demo");
}

}  // namespace

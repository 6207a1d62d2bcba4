// The settings window stays inside the screen's work area at a scale at which it is larger
// than the screen. Qt takes its scale factor when the application is made, so the window
// is shown in a child run of this test program with QT_SCALE_FACTOR=2 on one screen of
// 1280 × 800 pixels (640 × 400 at that scale).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/core/WindowLayer.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;

namespace {

constexpr char kChildSwitch[] = "VEXA_TEST_SCALED_CHILD";

QRect PlaceOnScreen(const QWidget& window, const QWidget& w) { return QRect(w.mapTo(&window, QPoint(0, 0)), w.size()); }

TEST(SettingsWindowPlacement, InsideTheWorkAreaAtDoubleScale) {
    if (std::getenv(kChildSwitch) == nullptr) {
        test::TempDir dir("vexa-scaled");
        const auto config = dir / "screen.json";
        test::writeFile(config, R"({"windowFrameMargins": false, "screens": [)"
                                R"({"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96}]})");
        const auto result = test::runCommand(
            {"/usr/bin/env", std::string(kChildSwitch) + "=1", "QT_SCALE_FACTOR=2",
             "QT_QPA_PLATFORM=offscreen:configfile=" + config.string(),
             std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=SettingsWindowPlacement.InsideTheWorkAreaAtDoubleScale"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
        return;
    }
    // The child run: the window as the program's window mode shows it.
    test::Sandbox sandbox;
    test::GuiApp();
    test::SeedConnections({"Alpha"});
    ui::TWindowLayer layer;
    TVexa_MailService_Settings window;
    window.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.height(), 400) << "the scale applies";
    EXPECT_TRUE(area.contains(window.frameGeometry())) << window.frameGeometry().y() << " " << window.frameGeometry().height();
    // Title bar and tabs on top, "Schließen" at the bottom: all of it within the screen.
    auto* close = window.findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(close, nullptr);
    EXPECT_LE(PlaceOnScreen(window, *close).bottom(), window.height() - 1);
    EXPECT_TRUE(area.contains(QRect(window.mapToGlobal(QPoint(0, 0)), window.size())));
    EXPECT_GT(window.ConnectionInspector().height(), 3 * window.ConnectionInspector().ItemHeight());
    test::SaveWidgetPng(window, "settings-window-double-scale");
}

}  // namespace

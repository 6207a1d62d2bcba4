#include <gtest/gtest.h>

#include <QPushButton>

#include "terminalscan/window/TerminalScanWindow.h"
#include "tests/support/GuiTestApp.h"
#include "ui/progress/ProgressChart.h"

namespace vexa {
namespace {

TEST(TerminalScanWindow, ShowsOnlyForLongTransfersAndLogsACancel) {
    test::GuiApp();
    TTerminalServer_Extention window;
    EXPECT_EQ(window.windowTitle(), "QJK - Vexa Terminal Server Extension");
    EXPECT_EQ(window.CancelBtn().text(), "Abbrechen");
    EXPECT_FALSE(window.isVisible());

    std::vector<std::int64_t> reported;
    window.TerminalServer_Progress = [&](std::int64_t p, std::int64_t) { reported.push_back(p); };
    window.SetProgressInfo(true, "Datei vom Client", "gelesen");
    window.DoProgress(5000, 10000);  // a small reply never shows the window
    EXPECT_FALSE(window.isVisible());
    window.DoProgress(262144, 700000);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Action(), "Datei vom Client");
    EXPECT_EQ(window.Chart().Max(), 700000);
    window.DoProgress(524288, 700000);
    EXPECT_EQ(reported, (std::vector<std::int64_t>{5000, 262144, 524288}));
    test::SaveWidgetPng(window, "terminalscan-window");

    int aborts = 0;
    window.OnAbortEvent = [&](TTerminalServer_Extention*) { ++aborts; };
    window.CancelBtn().click();
    EXPECT_EQ(aborts, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.LogLines(), QStringList{"A B B R U C H !"});
}

}  // namespace
}  // namespace vexa

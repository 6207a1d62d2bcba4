#include <gtest/gtest.h>

#include <QPushButton>

#include "terminalscan/ScannerSettings.h"
#include "terminalscan/window/TerminalScanWindow.h"
#include "terminalscan/window/TerminalScanWindowLayer.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/BlockedHive.h"
#include "tests/support/Sandbox.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "ui/dialogs/DialogTypes.h"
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

// From construction to destruction the program's other windows take no input: the
// visible, enabled ones are disabled (also while the scan window is hidden) and enabled
// again when it goes; a window already disabled stays so, a hidden one is left alone.
TEST(TerminalScanWindow, DisablesTheOtherWindowsForItsWholeLife) {
    test::GuiApp();
    QWidget main;
    main.setObjectName(QStringLiteral("main"));
    main.show();
    QWidget disabled;
    disabled.setEnabled(false);
    disabled.show();
    QWidget hidden;
    for (QWidget* parent : {static_cast<QWidget*>(nullptr), &main}) {
        SCOPED_TRACE(parent ? "owned by the main window" : "without owner");
        auto window = std::make_unique<TTerminalServer_Extention>(parent);
        EXPECT_FALSE(main.isEnabled());
        EXPECT_FALSE(disabled.isEnabled());
        EXPECT_TRUE(hidden.isEnabled());
        EXPECT_TRUE(window->isEnabled());
        window->DoProgress(262144, 700000);  // shown
        EXPECT_TRUE(window->CancelBtn().isEnabled());
        window->CancelBtn().click();  // hidden again: the others stay disabled
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(main.isEnabled());
        window.reset();
        EXPECT_TRUE(main.isEnabled());
        EXPECT_FALSE(disabled.isEnabled());
        EXPECT_TRUE(hidden.isEnabled());
    }
}

// The window layer of a program that scans shows the scanner settings' registry failures
// in the "Twain-Fehler" box, reading and writing alike; without the layer nothing shows.
TEST(TerminalScanWindow, WindowLayerShowsScannerSettingFailures) {
    test::Sandbox sandbox;
    test::GuiApp();
    test::DialogResponder responder;
    test::BlockHive(platform::HKEY_CURRENT_USER);
    {
        TTerminalScanWindowLayer layer;
        responder.then(test::DialogResponder::Snapshot("terminalscan-twain-error", test::DialogResponder::Click(ui::mrOk)))
            .then(test::DialogResponder::Click(ui::mrOk));
        Tvx_TwainSetUpWork settings;  // reads: fails
        settings.SetRand(25);         // writes: fails
        ASSERT_EQ(responder.Seen().size(), 2u);
        const char* operations[] = {"Lesen", "Schreiben"};
        for (int i = 0; i < 2; ++i) {
            const auto& box = responder.Seen()[i];
            EXPECT_EQ(box.title, QStringLiteral("Twain-Fehler"));
            EXPECT_EQ(box.icon, QStringLiteral("error"));
            EXPECT_TRUE(box.content.startsWith(QStringLiteral("Unzureichende Rechte zum %1 der Registrierungsdatenbank.\n"
                                                              "HKCU\\Software\\Vexa Software\n")
                                                   .arg(QString::fromLatin1(operations[i]))))
                << box.content.toStdString();
        }
    }
    Tvx_TwainSetUpWork later;  // the layer ended: no one to tell
    EXPECT_EQ(responder.Seen().size(), 2u);
}

}  // namespace
}  // namespace vexa

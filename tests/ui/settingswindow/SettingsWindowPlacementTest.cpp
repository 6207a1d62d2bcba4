// Where the settings window and its boxes and editors stand, measured on one screen of
// 1280 × 800 pixels with window frames. Qt takes its scale factor and screens when the
// application is made, so each test runs in a child run of this test program with its
// own screen set-up; at QT_SCALE_FACTOR=2 the screen is 640 × 400.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/LaptopScreen.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "tests/ui/dialogs/WaitUntil.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/core/WindowLayer.h"
#include "ui/core/WorkArea.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/settingswindow/RestPeriodsEditor.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;

namespace {

QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

QString Describe(const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// The widget's rectangle on the screen.
QRect OnScreen(const QWidget& w) { return QRect(w.mapToGlobal(QPoint(0, 0)), w.size()); }

// The window stands in the work area with its frame: its title bar is on the screen.
void ExpectInWorkArea(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(Area().contains(frame)) << Describe(frame).toStdString() << " in " << Describe(Area()).toStdString();
    EXPECT_GT(window.geometry().top(), frame.top()) << "the frame has a title bar above the client area";
}

}  // namespace

// At double scale the window is larger than the screen: it gives up what it is too high
// and stands in the work area with its title bar, tabs and "Schließen" on the screen.
TEST(SettingsWindowPlacement, InsideTheWorkAreaAtDoubleScale) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("2");
    test::Sandbox sandbox;
    test::GuiApp();
    test::SeedConnections({"Alpha"});
    ui::TWindowLayer layer;
    TVexa_MailService_Settings window;
    window.show();
    ASSERT_EQ(Area().height(), 400) << "the scale applies";
    ASSERT_FALSE(window.frameGeometry() == window.geometry()) << "windows have frames";
    ExpectInWorkArea(window);
    auto* close = window.findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(Area().contains(OnScreen(*close))) << Describe(OnScreen(*close)).toStdString();
    EXPECT_GT(window.ConnectionInspector().height(), 3 * window.ConnectionInspector().ItemHeight());
    test::SaveWidgetPng(window, "settings-window-double-scale");
}

// At normal scale the window opens centred on the screen.
TEST(SettingsWindowPlacement, CentredOnTheScreen) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("1");
    test::Sandbox sandbox;
    test::GuiApp();
    test::SeedConnections({"Alpha"});
    ui::TWindowLayer layer;
    TVexa_MailService_Settings window;
    window.show();
    ExpectInWorkArea(window);
    EXPECT_LE((window.frameGeometry().center() - Area().center()).manhattanLength(), 6)
        << Describe(window.frameGeometry()).toStdString();
}

// The window centres its frame, not only its client area (on X11 the title bar and border
// made it stand half a frame too low and right): with the frame known from a window
// already shown, the frame's centre is the work area's.
TEST(SettingsWindowPlacement, CentredWithItsFrame) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("1");
    test::Sandbox sandbox;
    test::GuiApp();
    test::SeedConnections({"Alpha"});
    ui::TWindowLayer layer;
    QWidget first;
    first.setGeometry(40, 60, 200, 100);
    first.show();
    ASSERT_TRUE(test::waitUntil([&] { return !first.windowHandle()->frameMargins().isNull(); }));
    TVexa_MailService_Settings window;
    window.show();
    ExpectInWorkArea(window);
    EXPECT_LE((window.frameGeometry().center() - Area().center()).manhattanLength(), 1)
        << Describe(window.frameGeometry()).toStdString() << " in " << Describe(Area()).toStdString();
}

// The box that lists sixty unreadable connections fits the screen: the list scrolls in
// it, and its OK button is on the screen.
TEST(SettingsWindowPlacement, SixtyUnreadableConnectionsInABoxThatFitsTheScreen) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("1");
    test::Sandbox sandbox;
    test::GuiApp();
    std::initializer_list<const char*> names = {
        "C01", "C02", "C03", "C04", "C05", "C06", "C07", "C08", "C09", "C10", "C11", "C12", "C13", "C14", "C15",
        "C16", "C17", "C18", "C19", "C20", "C21", "C22", "C23", "C24", "C25", "C26", "C27", "C28", "C29", "C30",
        "C31", "C32", "C33", "C34", "C35", "C36", "C37", "C38", "C39", "C40", "C41", "C42", "C43", "C44", "C45",
        "C46", "C47", "C48", "C49", "C50", "C51", "C52", "C53", "C54", "C55", "C56", "C57", "C58", "C59", "C60",
        "Lesbar"};
    const auto keys = test::SeedConnections(names);
    for (const auto& [name, key] : keys) {
        if (name == "Lesbar") continue;
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\MailService\\Connections\\" + key, false));
        reg.WriteString("SendIntervalMinutes", "zehn");
    }
    ui::TWindowLayer layer;
    test::DialogResponder responder;
    QRect box;
    QRect button;
    int lines = 0;
    responder.then([&](QDialog& dialog, test::SeenDialog& seen) {
        box = dialog.frameGeometry();
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("OK")) button = OnScreen(*b);
        lines = static_cast<int>(seen.content.count(QLatin1Char('\n'))) + 1;
        test::SaveWidgetPng(dialog, "settings-window-sixty-unreadable-connections");
        test::DialogResponder::Click(ui::mrOk)(dialog, seen);
    });
    TVexa_MailService_Settings window;
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return responder.Seen().size() == 1; }));
    EXPECT_EQ(lines, 61);
    EXPECT_TRUE(Area().contains(box)) << Describe(box).toStdString();
    EXPECT_TRUE(box.contains(button) && Area().contains(button)) << Describe(button).toStdString();
    EXPECT_LE((box.center() - window.frameGeometry().center()).manhattanLength(), 8) << "over the window";
    EXPECT_EQ(window.Connections().count(), 1);
}

// "Ruhezeiten" stands centred over the window, "Ruhezeit bearbeiten" over "Ruhezeiten".
TEST(SettingsWindowPlacement, RestPeriodEditorsCentredOverTheirOwner) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("1");
    test::Sandbox sandbox;
    test::GuiApp();
    ui::TWindowLayer layer;
    test::DialogResponder responder;
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("Besitzer"));
    owner.setGeometry(120, 330, 560, 420);  // left of and below the screen's centre
    owner.show();
    // The list dialog is shown as its item shows it, but left open here, so that the
    // editor of one period can be opened from it.
    TRestPeriods_Editor editor(&owner);
    test::DialogResponder::Ignore(editor);
    editor.setModal(true);
    editor.show();
    ASSERT_TRUE(test::waitUntil([&] { return editor.isVisible(); }));
    const QRect periods = editor.frameGeometry();
    test::SaveWidgetPng(editor, "placement-rest-periods-over-owner");
    QRect period;
    responder.then([&](QDialog& dialog, test::SeenDialog&) {
        period = dialog.frameGeometry();
        test::SaveWidgetPng(dialog, "placement-rest-period-over-rest-periods");
        dialog.reject();
    });
    editor.AddAction().trigger();
    const QRect periodsAtEdit = editor.frameGeometry();
    editor.reject();
    ASSERT_EQ(responder.Seen().size(), 1u);
    EXPECT_LE((periods.center() - owner.frameGeometry().center()).manhattanLength(), 6)
        << Describe(periods).toStdString() << " over " << Describe(owner.frameGeometry()).toStdString();
    EXPECT_LE((period.center() - periodsAtEdit.center()).manhattanLength(), 6)
        << Describe(period).toStdString() << " over " << Describe(periodsAtEdit).toStdString();
    EXPECT_TRUE(Area().contains(periods) && Area().contains(period));
}

// Before the platform reports a window's frame (on X11 only once the window is mapped),
// its placement counts the frame of the program's windows already shown, which the
// window manager decorates alike.
TEST(SettingsWindowPlacement, AFrameNotReportedYetIsThatOfTheWindowsShown) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("2");
    test::Sandbox sandbox;
    test::GuiApp();
    test::SeedConnections({"Alpha"});
    ui::TWindowLayer layer;
    TVexa_MailService_Settings window;
    window.show();
    const QMargins shown = window.windowHandle()->frameMargins();
    ASSERT_FALSE(shown.isNull());
    QDialog notMadeYet(&window);
    ASSERT_EQ(notMadeYet.windowHandle(), nullptr);
    EXPECT_EQ(ui::PlacementFrameMargins(notMadeYet), shown);
    QDialog frameless(&window, Qt::FramelessWindowHint);
    EXPECT_TRUE(ui::PlacementFrameMargins(frameless).isNull());
    // Kept in the work area before its frame is known: larger than the screen, it ends
    // with room for that frame above and beside it, not at the screen's very edge.
    notMadeYet.resize(700, 500);
    ui::KeepInWorkArea(notMadeYet);
    EXPECT_EQ(notMadeYet.geometry().topLeft(), Area().topLeft() + QPoint(shown.left(), shown.top()));
    EXPECT_TRUE(Area().contains(notMadeYet.geometry().marginsAdded(shown)))
        << Describe(notMadeYet.geometry()).toStdString();
    // A dialog is centred over its window's frame as counted here: the reported one, or,
    // while none is reported (on X11 a window just shown, as the settings window when it
    // lists unreadable connections), the one expected; never the client area alone.
    EXPECT_EQ(ui::PlacementFrameGeometry(window), window.frameGeometry());
    EXPECT_EQ(ui::PlacementFrameGeometry(notMadeYet), notMadeYet.geometry().marginsAdded(shown));
    // A full-screen window reports no frame because it has none: a dialog over it is
    // centred over the screen it fills.
    QWidget full;
    full.showFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return full.isFullScreen(); }));
    EXPECT_EQ(ui::PlacementFrameGeometry(full), full.geometry());
}

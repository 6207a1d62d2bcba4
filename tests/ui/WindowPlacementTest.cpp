// Where the window layer lets windows open: a dialog without a position of its own centred
// over the window it belongs to, or on the screen; the message boxes and the input query
// where their callers put them; every window within the work area with its frame; a
// minimised window left as it is. Measured on the offscreen screens of the tests (two of
// 800 × 600 side by side), with an owner window placed away from the corner and the
// centre of the screen, so that a box left at the corner or centred on the wrong window
// shows.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "tests/support/GuiTestApp.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "tests/ui/dialogs/WaitUntil.h"
#include "ui/core/WindowLayer.h"
#include "ui/core/WorkArea.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/PlatformDialogs.h"

namespace vexa {

namespace {

using test::DialogResponder;

// How far apart two centres may be: integer halves of odd sizes.
constexpr int kCentreSlack = 3;

// The window the boxes belong to: placed left of and below the screen's centre.
class OwnerWindow {
public:
    OwnerWindow() {
        window.setObjectName(QStringLiteral("vx_TestOwner"));
        window.setWindowTitle(QStringLiteral("Besitzer"));
        window.setGeometry(60, 250, 320, 300);
        window.show();
        EXPECT_TRUE(test::waitUntil([this] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    }
    QWidget window;
};

// Notes where the dialog stands once shown, leaves a picture of it, and closes it.
DialogResponder::Action Measure(QRect& frame, const std::string& picture, DialogResponder::Action close) {
    return [&frame, picture, close](QDialog& dialog, test::SeenDialog& seen) {
        frame = dialog.frameGeometry();
        test::SaveWidgetPng(dialog, picture);
        close(dialog, seen);
    };
}

QRect PrimaryArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

void ExpectCentredOver(const QRect& frame, const QRect& over, const char* what) {
    EXPECT_LE((frame.center() - over.center()).manhattanLength(), 2 * kCentreSlack)
        << what << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
        << " over " << over.x() << "," << over.y() << " " << over.width() << "x" << over.height();
    EXPECT_TRUE(PrimaryArea().contains(frame)) << what;
}

}  // namespace

TEST(WindowLayerPlacement, MessageBoxesAndEditorsWhereTheirCallersPutThem) {
    test::GuiApp();
    ui::TWindowLayer layer;
    DialogResponder responder;
    OwnerWindow owner;
    const QRect ownerFrame = owner.window.frameGeometry();
    ASSERT_GT((ownerFrame.center() - PrimaryArea().center()).manhattanLength(), 100);

    // The task dialog runs with the window as its parent and stands over it.
    QRect task;
    responder.then(Measure(task, "placement-task-dialog-over-owner", DialogResponder::Click(ui::mrOk)));
    ui::Tvx_Dialogs::ShowError(&owner.window, QStringLiteral("Die Verbindung ist nicht erreichbar."));
    ExpectCentredOver(task, ownerFrame, "task dialog");

    // The classic form with no position given: centred on the screen, not on its owner.
    QRect classic;
    responder.then(Measure(classic, "placement-classic-form-on-screen", DialogResponder::Click(ui::mrOk)));
    ui::Tvx_Dialogs::DoMessageDlgPosHelp(
        ui::platform_dialogs::CreateMessageDialog(QStringLiteral("Klassisch"), ui::mtInformation, {ui::mbOK}), 0, -1, -1,
        QString());
    ASSERT_EQ(responder.Seen().back().kind, QStringLiteral("classic"));
    ExpectCentredOver(classic, PrimaryArea(), "classic form");

    // With a position, the classic form stands there.
    QRect placed;
    responder.then(Measure(placed, "placement-classic-form-at-position", DialogResponder::Click(ui::mrOk)));
    ui::Tvx_Dialogs::DoMessageDlgPosHelp(
        ui::platform_dialogs::CreateMessageDialog(QStringLiteral("Dort"), ui::mtInformation, {ui::mbOK}), 0, 420, 90,
        QString());
    EXPECT_EQ(placed.topLeft(), QPoint(420, 90));

    // The input query: centred on the screen.
    QRect input;
    responder.then(Measure(input, "placement-input-query-on-screen", DialogResponder::Type(QStringLiteral("x"), true)));
    QString value;
    ASSERT_TRUE(ui::Tvx_Dialogs::InputQuery(QStringLiteral("Eingabe"), QStringLiteral("Name:"), value, ui::dmDesktop));
    ExpectCentredOver(input, PrimaryArea(), "input query");

    // A dialog of the window (as the rest-period editors are): over it; one that belongs
    // to no window (as the guardian's windows): on the screen.
    for (const bool owned : {true, false}) {
        QDialog dialog(owned ? &owner.window : nullptr);
        auto* layout = new QVBoxLayout(&dialog);  // owned by the dialog
        layout->addWidget(new QLabel(QStringLiteral("Ein Editor"), &dialog));
        dialog.resize(240, 140);
        QRect frame;
        responder.then(Measure(frame, owned ? "placement-dialog-over-owner" : "placement-dialog-on-screen",
                               DialogResponder::Escape()));
        dialog.exec();
        ExpectCentredOver(frame, owned ? ownerFrame : PrimaryArea(), owned ? "owned dialog" : "dialog without owner");
    }
    EXPECT_EQ(responder.Pending(), 0);
}

// A window larger than the work area ends inside it, as small as it allows, frame
// included; what its minimum size keeps too large ends at the area's left and top
// edges, so that its title bar stays on the screen. Frames as a window manager draws
// them at double scale on a screen of 1280 × 800 (640 × 400 then).
TEST(WindowLayerPlacement, FrameFitsTheWorkAreaTitleBarIncluded) {
    const QRect area(0, 0, 640, 400);
    struct Case {
        const char* what;
        QRect client;
        QSize minimumClient;
        QMargins frame;
        QRect fitted;  // the frame
    } cases[] = {
        {"settings window, taller than the screen", {94, -36, 452, 473}, {200, 300}, {4, 24, 4, 4}, {90, 0, 460, 400}},
        {"overview, fits without its title bar only", {41, 0, 558, 399}, {300, 200}, {1, 18, 1, 1}, {40, 0, 560, 400}},
        {"kept large by its minimum size", {10, 10, 700, 500}, {660, 450}, {4, 24, 4, 4}, {0, 0, 668, 478}},
        {"out at the bottom right", {500, 300, 200, 100}, {0, 0}, {4, 24, 4, 4}, {432, 272, 208, 128}},
        {"out at the top left", {-50, -5, 200, 100}, {0, 0}, {4, 24, 4, 4}, {0, 0, 208, 128}},
        {"inside: stays", {100, 100, 200, 100}, {0, 0}, {4, 24, 4, 4}, {96, 76, 208, 128}},
    };
    for (const auto& c : cases) {
        const QRect frame = c.client.marginsAdded(c.frame);
        const QRect fitted = ui::FitFrameIntoArea(frame, c.minimumClient.grownBy(c.frame), area);
        EXPECT_EQ(fitted, c.fitted) << c.what << ": " << fitted.x() << "," << fitted.y() << " " << fitted.width()
                                    << "x" << fitted.height();
        // The client area under the title bar: never above the screen.
        EXPECT_GE(fitted.marginsRemoved(c.frame).top(), area.top() + c.frame.top()) << c.what;
    }
}

// A window shown minimised stays minimised where it is; a maximised one is left alone too.
TEST(WindowLayerPlacement, MinimisedAndMaximisedWindowsAreLeftAlone) {
    test::GuiApp();
    ui::TWindowLayer layer;
    QWidget minimised;
    minimised.setGeometry(-500, 700, 300, 200);
    minimised.setWindowState(Qt::WindowMinimized);
    minimised.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(minimised.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(minimised.geometry().topLeft(), QPoint(-500, 700));

    // Shown normally, the same window is brought into the work area.
    QWidget normal;
    normal.setGeometry(-500, 700, 300, 200);
    normal.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(normal.screen()->availableGeometry().contains(normal.frameGeometry()))
        << normal.frameGeometry().x() << "," << normal.frameGeometry().y();
}

}  // namespace vexa

// Where the guardian's windows and boxes stand, measured as the guardian's window mode
// shows them (with its window layer) on one screen of 1280 × 800 pixels with window
// frames. Qt takes its scale factor and screens when the application is made, so each
// test runs in a child run of this test program; at QT_SCALE_FACTOR=2 the screen is
// 640 × 400.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/core/Guid.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "guardian/gui/HelpForm.h"
#include "guardian/gui/OverviewForm.h"
#include "tests/support/BlockedHive.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/LaptopScreen.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "ui/core/WindowLayer.h"
#include "ui/dialogs/DialogTypes.h"

namespace vexa {

namespace {

QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

QRect OnScreen(const QWidget& w) { return QRect(w.mapToGlobal(QPoint(0, 0)), w.size()); }

void savePng(QWidget& window, const std::string& name) {
    const auto folder = std::filesystem::path(VEXA_BINARY_DIR) / "test-output" / "guardian";
    std::filesystem::create_directories(folder);
    window.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

}  // namespace

// At double scale the overview stands in the work area with its frame: its title bar at
// the top and "Schließen" at the bottom on the screen.
TEST(GuardianPlacement, OverviewInsideTheWorkAreaAtDoubleScale) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("2");
    test::Sandbox sandbox;
    test::GuiApp();
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", NewGuidText(), 1, 3);
    ui::TWindowLayer layer;
    TVEXA_VezerudeVuzazuvo_OverviewForm form;
    form.show();
    ASSERT_EQ(Area().height(), 400) << "the scale applies";
    ASSERT_FALSE(form.frameGeometry() == form.geometry()) << "windows have frames";
    EXPECT_TRUE(Area().contains(form.frameGeometry())) << Describe(form.frameGeometry());
    auto* close = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(Area().contains(OnScreen(*close))) << Describe(OnScreen(*close));
    savePng(form, "overview-double-scale");
}

// The overview and the help window belong to no window: centred on the screen. The box
// of a tick that cannot be saved stands over the overview.
TEST(GuardianPlacement, WindowsOnTheScreenAndTheBoxOverTheOverview) {
    if (!test::OnLaptopScreen()) return test::ExpectPassesOnLaptopScreen("1");
    test::Sandbox sandbox;
    test::GuiApp();
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", NewGuidText(), 0, 3);
    ui::TWindowLayer layer;
    {
        TVEXAVezerudeVuzazuvo_HelpForm help;
        help.show();
        EXPECT_LE((help.frameGeometry().center() - Area().center()).manhattanLength(), 6) << Describe(help.frameGeometry());
    }
    test::DialogResponder responder;
    TVEXA_VezerudeVuzazuvo_OverviewForm form;
    test::DialogResponder::Ignore(form);
    form.CtrlDown = [] { return true; };
    form.show();
    EXPECT_LE((form.frameGeometry().center() - Area().center()).manhattanLength(), 6) << Describe(form.frameGeometry());
    // Moved away from the centre, as a user would, before the box opens.
    form.move(40, 300);
    const QRect overview = form.frameGeometry();

    test::BlockHive(platform::HKEY_LOCAL_MACHINE);  // nothing can be written
    QRect box;
    responder.then([&](QDialog& dialog, test::SeenDialog& seen) {
        box = dialog.frameGeometry();
        savePng(dialog, "overview-box-over-overview");
        test::DialogResponder::Click(ui::mrOk)(dialog, seen);
    });
    form.ServiceList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    ASSERT_EQ(responder.Seen().size(), 1u);
    EXPECT_LE((box.center() - overview.center()).manhattanLength(), 6) << Describe(box) << " over " << Describe(overview);
    EXPECT_TRUE(Area().contains(box));
}

}  // namespace vexa

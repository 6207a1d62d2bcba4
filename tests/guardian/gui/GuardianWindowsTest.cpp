/*
 * Builds the help and the overview window as live Qt widgets and checks their texts, pixel layout
 * and reaction to clicks and ticks. The overview tests register services first, build the form on
 * them and then read the outcome back from the form, from the stored settings or from the error
 * box. Two hooks on the form, CtrlDown and StartProgram, stand in for the keyboard and for program
 * starts. The last test runs in two processes: the first prepares a sandbox, the second opens the
 * overview there as another user. Pictures of the windows are saved along the way.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include "framework/core/Guid.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "framework/version/VersionInfo.h"
#include "guardian/gui/HelpForm.h"
#include "guardian/gui/OverviewForm.h"
#include "platform/registry/Registry.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/BlockedHive.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/dialogs/TaskDialog.h"

namespace vexa {

namespace {

// Gives the place of a nested widget in the window's own coordinates, whatever parents lie
// between. QRect's right() and bottom() are inclusive (left + width - 1), which is why the
// expectations below add or subtract an extra 1.
QRect placeIn(QWidget& window, const QWidget& w) { return QRect(w.mapTo(&window, QPoint(0, 0)), w.size()); }

// The footer: the program's description over "Version" and its file version, greyed,
// and "Schließen" at the right, in a band at the bottom that fits its content.
void expectFooter(QWidget& window, int buttonHeight) {
    auto* description = window.findChild<QLabel*>(QStringLiteral("VersionInfoLabel2"));
    auto* caption = window.findChild<QLabel*>(QStringLiteral("Label4"));
    auto* version = window.findChild<QLabel*>(QStringLiteral("VersionInfoLabel1"));
    auto* close = window.findChild<QPushButton*>(QStringLiteral("Button1"));
    // A failed ASSERT leaves this helper but not the test that called it, so the caller goes on
    // with its next line.
    ASSERT_TRUE(description && caption && version && close);
    EXPECT_EQ(description->text(), QStringLiteral("VEXA Services Guardian"));
    EXPECT_EQ(caption->text(), QStringLiteral("Version"));
    EXPECT_EQ(version->text().toStdString(), ApplicationVersionInfo().FileVersion());
    EXPECT_FALSE(version->text().isEmpty());
    for (QLabel* l : {description, caption, version}) EXPECT_FALSE(l->isEnabled());
    EXPECT_EQ(placeIn(window, *description).topLeft().x(), 8);
    // The version starts at x = 48, or 4 pixels behind the caption if that is further right: a
    // caption ending at 40 gives max(48, 45) = 48, one ending at 50 gives 55.
    EXPECT_EQ(placeIn(window, *version).left(), std::max(48, placeIn(window, *caption).right() + 1 + 4));
    const QRect button = placeIn(window, *close);
    EXPECT_EQ(button, QRect(window.width() - 3 - 75, window.height() - 3 - buttonHeight, 75, buttonHeight));
    EXPECT_LT(placeIn(window, *description).top(), placeIn(window, *version).top());
    // With a 28 pixel button the version may begin at most 3 + 28 + 3 = 34 pixels above the bottom
    // edge, so the two text lines cannot make the band higher than the button needs.
    EXPECT_GE(placeIn(window, *version).top(), window.height() - 3 - buttonHeight - 3);
}

void savePng(QWidget& window, const std::string& name) {
    const auto folder = std::filesystem::path(VEXA_BINARY_DIR) / "test-output" / "guardian";
    std::filesystem::create_directories(folder);
    // No expectation depends on the picture, and the result of save is not looked at.
    window.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

}  // namespace

TEST(GuardianWindows, HelpWindowListsTheSwitches) {
    // Qt needs its application object before the first widget is constructed, so this call stands
    // ahead of the form.
    test::GuiApp();
    TVEXAVezerudeVuzazuvo_HelpForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("VEXAVezerudeVuzazuvo - Hilfe"));
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(label, nullptr);
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    // Stops the test on another count, because the fixed indexes up to 10 below would otherwise
    // read past the list.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], QStringLiteral("VEXAVezerudeVuzazuvo.exe [<Parameter>]"));
    EXPECT_EQ(lines[5],
              QStringLiteral("/DISABLE:[<service_name>]  |  [*]  - deaktiviert einen bzw. alle überwachten Dienste"));
    EXPECT_TRUE(lines[9].isEmpty());
    EXPECT_EQ(lines[10], QStringLiteral("/HELP bzw. /? - zeigt diese Hilfe an"));
    auto* close = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Schließen"));
    // The text fills its band above the button band.
    EXPECT_EQ(placeIn(form, *label).topLeft(), QPoint(3, 3));
    // In numbers: x = 452 - 3 - 75 = 374 and y = 219 - 3 - 25 = 191.
    EXPECT_EQ(placeIn(form, *close), QRect(452 - 3 - 75, 219 - 3 - 25, 75, 25));
    // The button band takes 3 + 25 + 3 = 31 pixels, the label keeps 3 more above it, and the last
    // 1 is for the inclusive bottom: 184.
    EXPECT_EQ(placeIn(form, *label).bottom(), 219 - 31 - 3 - 1);
    // Every line is visible in the 452 × 219 client area with the installed faces: the
    // long switch lines wrap inside the label, no word is cut at its right edge and the
    // wrapped text is no taller than the label.
    EXPECT_EQ(form.size(), QSize(452, 219));
    EXPECT_TRUE(label->wordWrap());
    // heightForWidth tells how tall the text becomes once wrapped at the label's present width, so
    // it has to be asked after the layout has set that width.
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
    const QFontMetrics metrics(label->font());
    for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        EXPECT_LE(metrics.horizontalAdvance(word), label->width()) << word.toStdString();
    // Keeps the test meaningful: if this line fitted unwrapped, the wrapping checks above would
    // pass without having proved anything.
    EXPECT_GT(metrics.horizontalAdvance(lines[5]), label->width()) << "the case the wrapping is for";
    savePng(form, "help");
    close->click();
    EXPECT_FALSE(form.isVisible());
}

TEST(GuardianWindows, OverviewWindowShowsTheRegisteredServices) {
    test::Sandbox sandbox;
    test::GuiApp();
    // The third argument is the state and the fourth the properties. State 1 must show as ticked
    // and state 2 as not ticked, so the tick stands for the lowest bit and not for a state other
    // than zero.
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", NewGuidText(), 1, 3);
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("Other", NewGuidText(), 2, 0);
    {
        // Only this service gets a description. The inner scope ends the registry object before
        // the form is built.
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("SYSTEM\\CurrentControlSet\\Services\\VEXA_MailService", true));
        reg.WriteString("Description", "Versendet und empfängt E-Mails");
    }
    TVEXA_VezerudeVuzazuvo_OverviewForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Status überwachter VEXA-Dienste"));
    auto* list = form.ServiceList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Service Name"));
    EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("Service Executable"));
    int ticked = 0;
    for (int i = 0; i < 2; ++i) {
        const auto* row = list->topLevelItem(i);
        // Not installed as a service: no program, no version.
        EXPECT_EQ(row->text(2), QStringLiteral("N/A"));
        ticked += row->checkState(0) == Qt::Checked;
        // Compares by name and not by row number, so the test does not depend on the order in
        // which the services are listed.
        EXPECT_EQ(row->checkState(0) == Qt::Checked, row->text(1) == QStringLiteral("VEXA_MailService"));
    }
    EXPECT_EQ(ticked, 1);
    // Nothing is selected at start, so the description memo is empty, also once the list
    // has the focus (which makes a row current, not selected).
    form.activateWindow();
    // A widget gets the keyboard focus only in an active window; without this wait the hasFocus
    // check could run too early.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_NE(list->currentItem(), nullptr);
    EXPECT_TRUE(form.Description()->toPlainText().isEmpty());
    expectFooter(form, 28);
    // A click on a row selects it and shows its service's description.
    QTreeWidgetItem* mail = list->topLevelItem(0)->text(1) == "VEXA_MailService" ? list->topLevelItem(0) : list->topLevelItem(1);
    // The click goes to the viewport because item views receive their mouse events there, and
    // visualItemRect is given in the viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(mail).center());
    EXPECT_TRUE(mail->isSelected());
    EXPECT_EQ(form.Description()->toPlainText(), QStringLiteral("Versendet und empfängt E-Mails"));
    // The list and the description memo sit in framed bands above the footer.
    const QRect memo = placeIn(form, *form.Description());
    // The band is 75 high and its frame takes one pixel at the top and one at the bottom.
    EXPECT_EQ(memo.height(), 75 - 2);
    // Counted up from 399: 34 for the footer, 3 of margin, 1 for the frame and 1 for the inclusive
    // bottom, which makes 360.
    EXPECT_EQ(memo.bottom(), 399 - 34 - 3 - 1 - 1);
    EXPECT_EQ(placeIn(form, *list).topLeft(), QPoint(4, 4));
    // Left is the list's end plus its frame line, right the memo's frame line: equal values mean
    // that the two bands touch without a gap.
    EXPECT_EQ(placeIn(form, *list).bottom() + 1 + 1, memo.top() - 1);
    savePng(form, "overview");
}


TEST(GuardianWindows, OverviewTickChangesOnlyWithCtrl) {
    test::Sandbox sandbox;
    test::GuiApp();
    const std::string mailGuid = NewGuidText();
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", mailGuid, 0, 3);
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("Other", NewGuidText(), 2, 0);
    // Fetches the settings anew at each call and so compares with what was stored, not with what
    // the form shows. A service that is not found gives -1, which no expectation accepts.
    const auto stateOf = [](const std::string& name) {
        auto items = GuardianServices_Common_Settings(true)->GetServiceItems();
        for (int i = 0; i < items->Count(); ++i)
            if (items->GetItem(i)->GetServiceName() == name) return items->GetItem(i)->GetState();
        return -1;
    };
    TVEXA_VezerudeVuzazuvo_OverviewForm form;
    bool ctrl = false;
    // Captured by reference, so setting ctrl further down changes what the form is told at the
    // next tick.
    form.CtrlDown = [&] { return ctrl; };
    QStringList started;
    // Records the call instead of starting a program: the program, a space, then the arguments
    // joined by spaces.
    form.StartProgram = [&](const QString& p, const QStringList& a) { started << p + " " + a.join(' '); };
    form.show();
    auto* list = form.ServiceList();
    QTreeWidgetItem* mail = list->topLevelItem(0)->text(1) == "VEXA_MailService" ? list->topLevelItem(0) : list->topLevelItem(1);
    // The rows may come in either order; the other one is whichever is not the mail service.
    QTreeWidgetItem* other = mail == list->topLevelItem(0) ? list->topLevelItem(1) : list->topLevelItem(0);
    EXPECT_EQ(mail->checkState(0), Qt::Unchecked);

    mail->setCheckState(0, Qt::Checked);  // without Ctrl: jumps back, nothing written
    EXPECT_EQ(mail->checkState(0), Qt::Unchecked);
    EXPECT_EQ(stateOf("VEXA_MailService"), 0);
    ctrl = true;
    mail->setCheckState(0, Qt::Checked);
    EXPECT_EQ(stateOf("VEXA_MailService"), 1);
    // Ticking sets the lowest bit and keeps the rest: binary 10 becomes 11. A plain 1 would lose
    // the higher bit.
    other->setCheckState(0, Qt::Checked);  // State 2 becomes 3
    EXPECT_EQ(stateOf("Other"), 3);
    mail->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(stateOf("VEXA_MailService"), 0);

    // The settings action needs a selected row whose Properties hold bit 1.
    form.pm_ServicePopup();
    // pm_ServicePopup works out the enabled state from the selection at that moment, so it is
    // called again after each change of row. Nothing is selected yet.
    EXPECT_FALSE(form.CallConfigAction()->isEnabled());
    EXPECT_EQ(form.CallConfigAction()->text(), QStringLiteral("Einstellungen..."));
    // This service was registered with properties 0, so a selected row alone does not enable the
    // action; the mail service has 3, binary 11, and does.
    list->setCurrentItem(other);
    form.pm_ServicePopup();
    EXPECT_FALSE(form.CallConfigAction()->isEnabled());
    list->setCurrentItem(mail);
    form.pm_ServicePopup();
    EXPECT_TRUE(form.CallConfigAction()->isEnabled());
    form.CallConfigAction()->trigger();
    ASSERT_EQ(started.size(), 1);
    // Only the end is compared, because the program's path in front depends on where the test is
    // built.
    EXPECT_TRUE(started[0].endsWith(" /CONFIGSERVICE"));
    savePng(form, "overview-selected");
}

// A tick that cannot be saved goes back to what the registry holds, and the user is told
// in an error box over the overview.
TEST(GuardianWindows, OverviewTickThatCannotBeSavedGoesBack) {
    test::Sandbox sandbox;
    test::GuiApp();
    test::DialogResponder responder;
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", NewGuidText(), 0, 3);
    TVEXA_VezerudeVuzazuvo_OverviewForm form;
    test::DialogResponder::Ignore(form);
    form.CtrlDown = [] { return true; };
    form.show();
    QTreeWidgetItem* mail = form.ServiceList()->topLevelItem(0);
    ASSERT_NE(mail, nullptr);

    // Comes after the registration and the opening of the form, since registering a service has to
    // write as well.
    test::BlockHive(platform::HKEY_LOCAL_MACHINE);  // nothing can be written

    // The answer must be queued before the tick: the error box opens inside setCheckState, which
    // returns only once the box is closed.
    responder.then(test::DialogResponder::Snapshot("guardian/overview-tick-not-saved",
                                                   test::DialogResponder::Click(ui::mrOk)));
    mail->setCheckState(0, Qt::Checked);
    EXPECT_EQ(mail->checkState(0), Qt::Unchecked);
    ASSERT_EQ(responder.Seen().size(), 1u);
    EXPECT_EQ(responder.Seen()[0].icon, QStringLiteral("error"));
    EXPECT_EQ(responder.Seen()[0].owner, form.objectName());
    EXPECT_FALSE(responder.Seen()[0].content.isEmpty());
    EXPECT_TRUE(form.isVisible());
}

// An administrator who may read the machine's registry but not write it (the user
// nobody, in a child of this test program): the overview shows the services, and a tick
// that cannot be saved is reported and put back.
TEST(GuardianWindows, OverviewForAUserWhoMayOnlyRead) {
    // This body runs twice. The ordinary run takes this branch, prepares the sandbox, starts the
    // same test again as the other user and returns; that second run skips the branch and does the
    // part below.
    if (!test::InUnprivilegedRun()) {
        std::string why;
        const auto user = test::NobodyUser(why);
        if (!user) GTEST_SKIP() << why;
        test::Sandbox sandbox;
        TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", NewGuidText(), 0, 3);
        // The service is registered before the sandbox is shared, while this process can still
        // prepare what the other user may then only read.
        test::ShareSandboxReadOnly(sandbox, *user);
        test::ExpectThisTestPassesAs(*user);
        auto items = GuardianServices_Common_Settings(true)->GetServiceItems();
        // Back in the first process: the failed tick must have left the stored state at 0, not
        // just the row on the screen.
        ASSERT_EQ(items->Count(), 1);
        EXPECT_EQ(items->GetItem(0)->GetState(), 0);
        // The picture is fetched out of the sandbox before that goes out of scope. With an error
        // code these calls do not throw, so a missing picture does not fail the test.
        std::error_code ec;
        std::filesystem::create_directories(test::TestOutputDir() / "guardian", ec);
        std::filesystem::copy_file(sandbox.tempDir() / "overview-read-only.png",
                                   test::TestOutputDir() / "guardian" / "overview-read-only.png",
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return;
    }

    // As nobody.
    test::GuiApp();
    test::DialogResponder responder;
    TVEXA_VezerudeVuzazuvo_OverviewForm form;
    test::DialogResponder::Ignore(form);
    form.CtrlDown = [] { return true; };
    form.show();
    ASSERT_EQ(form.ServiceList()->topLevelItemCount(), 1);
    QTreeWidgetItem* mail = form.ServiceList()->topLevelItem(0);
    EXPECT_EQ(mail->text(1), QStringLiteral("VEXA_MailService"));
    responder.then(test::DialogResponder::Click(ui::mrOk));
    mail->setCheckState(0, Qt::Checked);
    EXPECT_EQ(mail->checkState(0), Qt::Unchecked);
    ASSERT_EQ(responder.Seen().size(), 1u);
    EXPECT_EQ(responder.Seen()[0].owner, form.objectName());
    // Opened read-only because this user may not write. The error box has to name the very file
    // that could not be saved.
    const std::string hive = platform::Registry(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly).HiveFile();
    EXPECT_TRUE(responder.Seen()[0].content.contains(QString::fromStdString(hive))) << responder.Seen()[0].content.toStdString();
    // Saved to the temporary folder, from where the first process copies it to the test output.
    form.grab().save(QString::fromStdString((std::filesystem::path(std::getenv("TMPDIR")) / "overview-read-only.png").string()));
}

}  // namespace vexa

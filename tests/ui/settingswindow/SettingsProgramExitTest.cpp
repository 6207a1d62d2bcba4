// The settings program's exit code, from its window mode as the program runs it (its own
// application, window layer and single-instance guard): 1 when its save at closing could
// not be written, 0 when there was nothing to write. Run as the user nobody, who may read
// the machine's registry but not write it, in a child of this test program; in the child
// a timer in the program's application edits the window (when asked), closes it and
// answers the box, as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>

#include "mailservice/service/window/SettingsWindowMode.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/dialogs/TaskDialog.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;

namespace {

constexpr char kEdit[] = "VEXA_TEST_EXIT_EDIT";
const char* const kDriven = "vx_testDriven";

// Made with the program's application (a start-up routine of Qt): acts on the windows
// the program shows.
void DriveTheProgram() {
    auto* timer = new QTimer(QCoreApplication::instance());  // owned by the application
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = dynamic_cast<ui::TTaskDialogWindow*>(top); box != nullptr && box->isVisible()) {
                std::fprintf(stderr, "box: %s\n", box->ShownContent().toStdString().c_str());
                box->Finish(ui::mrOk);
                return;
            }
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<TVexa_MailService_Settings*>(top);
            if (window == nullptr || !window->isVisible() || window->property(kDriven).toBool()) continue;
            window->setProperty(kDriven, true);
            if (std::getenv(kEdit) != nullptr && !window->ConnectionInspector().EditRow({"ConnectionName"}, "Neu"))
                std::fprintf(stderr, "the edit was not taken\n");
            QTimer::singleShot(0, window, [window] { window->close(); });
        }
    });
    timer->start(20);
}

TEST(SettingsProgramExit, OneWhenTheSaveAtClosingCannotBeWritten) {
    if (test::InUnprivilegedRun()) {
        qAddPreRoutine(DriveTheProgram);
        int argc = 2;
        char program[] = "vexa_mail_service";
        char configure[] = "/CONFIGSERVICE";
        char* argv[] = {program, configure, nullptr};
        EXPECT_EQ(RunSettingsWindowMode(argc, argv), std::getenv(kEdit) != nullptr ? 1 : 0);
        return;
    }
    std::string why;
    const auto user = test::NobodyUser(why);
    if (!user) GTEST_SKIP() << why;
    test::Sandbox sandbox;
    test::SeedConnections({"Alpha"});
    test::ShareSandboxReadOnly(sandbox, *user);
    // The program's single-instance guard keeps its socket in the user's run folder.
    const test::TempDir runtime("vexa-exit-runtime");
    ASSERT_EQ(::chown(runtime.path().c_str(), user->uid, user->gid), 0);
    std::filesystem::permissions(runtime.path(), std::filesystem::perms(0700));
    test::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.path().string());
    // An edit that cannot be written: 1, after the box said so.
    environment.set(kEdit, "1");
    const auto refused = test::RunThisTestAs(*user);
    environment.unset(kEdit);
    EXPECT_EQ(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find("box: Die Einstellungen wurden nicht gespeichert"), std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find("the edit was not taken"), std::string::npos) << refused.output;
    // Nothing edited, nothing to write: 0, and no box.
    const auto unchanged = test::RunThisTestAs(*user);
    EXPECT_EQ(unchanged.exitCode, 0) << unchanged.output;
    EXPECT_EQ(unchanged.output.find("box:"), std::string::npos) << unchanged.output;
    const auto stored = MailService_Common_Settings(true);
    for (const IConnectionItemPtr& item : stored->GetConnections())
        EXPECT_EQ(item->GetConnectionName(), "Alpha");
}

}  // namespace

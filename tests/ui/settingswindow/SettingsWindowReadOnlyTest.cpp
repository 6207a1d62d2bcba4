// An administrator who may read the machine's registry but not write it: the settings
// window opens and shows the settings; its save says that the registry cannot be written
// and names the hive file. Run as the user nobody in a child of this test program.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/registry/Registry.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;

namespace {

namespace fs = std::filesystem;

constexpr char kPicture[] = "settings-window-read-only-save";
constexpr char kWindowPicture[] = "settings-window-read-only";

// The child cannot write into the build folder: it leaves its pictures in the temp
// folder, and the parent moves them into the test output.
fs::path ChildPicture(const char* name) { return fs::path(std::getenv("TMPDIR")) / (std::string(name) + ".png"); }

TEST(SettingsWindowReadOnly, OpensAndSaysTheRegistryCannotBeWritten) {
    if (!test::InUnprivilegedRun()) {
        std::string why;
        const auto user = test::NobodyUser(why);
        if (!user) GTEST_SKIP() << why;
        test::Sandbox sandbox;
        test::SeedConnections({"Alpha", "Beta"}, "secret");
        test::ShareSandboxReadOnly(sandbox, *user);
        test::ExpectThisTestPassesAs(*user);
        // Nothing of the child's edit reached the registry.
        const auto stored = MailService_Common_Settings(true);
        for (const IConnectionItemPtr& item : stored->GetConnections()) EXPECT_NE(item->GetConnectionName(), "Neu");
        // The child's picture, for a person to look at.
        for (const char* name : {kPicture, kWindowPicture}) {
            std::error_code ec;
            fs::copy_file(ChildPicture(name), test::TestOutputDir() / (std::string(name) + ".png"),
                          fs::copy_options::overwrite_existing, ec);
        }
        return;
    }

    // As nobody.
    test::GuiApp();
    test::DialogResponder responder;
    auto window = std::make_unique<TVexa_MailService_Settings>();
    window->show();
    ASSERT_EQ(window->Connections().count(), 2);
    EXPECT_FALSE(window->ConnectionInspector().DisplayText({"GUID"}).isEmpty());
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"Database", "Password"}), "******");
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"ConnectionName"}, "Neu"));
    window->grab().save(QString::fromStdString(ChildPicture(kWindowPicture).string()));

    const std::string hive = platform::Registry(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly).HiveFile();
    responder.then([](QDialog& dialog, test::SeenDialog& seen) {
        dialog.adjustSize();
        dialog.grab().save(QString::fromStdString(ChildPicture(kPicture).string()));
        test::DialogResponder::Click(ui::mrOk)(dialog, seen);
    });
    window->close();
    ASSERT_EQ(responder.Seen().size(), 1u);
    const auto& box = responder.Seen()[0];
    EXPECT_EQ(box.icon, QStringLiteral("error"));
    EXPECT_TRUE(box.content.startsWith("Die Einstellungen wurden nicht gespeichert: Die Registrierungsdatenbank \"" +
                                       QString::fromStdString(hive) + "\" kann nicht geschrieben werden."))
        << box.content.toStdString();
    window.reset();
}

}  // namespace

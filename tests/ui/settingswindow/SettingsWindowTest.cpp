/*
 * Drives the settings window against a registry seeded with three connections. Each test starts
 * with an open window, changes values through its two inspectors or runs its actions, and checks
 * what the combo, the inspectors and the collected error messages show. What was saved is checked
 * by closing the window first and then loading the settings anew, because the window writes its
 * edits only when it closes. File names and the Ctrl key come from replaceable callbacks, so that
 * no file dialog and no real key press is needed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;

namespace {

// Starts each test with the window already open on the seeded connections. There is no TearDown: a
// test that checks saved values calls CloseWindow() itself, and otherwise the window goes with the
// fixture.
class SettingsWindowTest : public ::testing::Test {
protected:
    // The order matters: Qt needs the application object before the first widget, and the
    // connections must be stored before the window loads them.
    void SetUp() override {
        vexa::test::GuiApp();
        vexa::test::SeedConnections({"Alpha", "Beta", "Gamma"}, "secret");
        // The registry decides the order the connections come back in.
        const auto stored = Stored();
        // Taking the names from the store rather than from the seed list makes names[i] the
        // connection at stored index i, which is also row i of the combo. Tests can then speak of
        // the first connection without knowing which of the three it is.
        for (int i = 0; i < stored->GetConnections().Count(); ++i)
            names << QString::fromStdString(stored->GetConnections().GetItem(i)->GetConnectionName());
        Open();
    }
    // ShowError is replaced before show(), so a message raised from then on lands in `errors`,
    // where a test can compare it, instead of waiting in a box for an answer.
    void Open() {
        window = std::make_unique<TVexa_MailService_Settings>();
        window->ShowError = [this](const QString& m) { errors << m; };
        window->show();
    }
    // The explicit close() is what saves; the reset then drops the window. Afterwards `window` is
    // null and references taken to its inspectors or combo dangle, so a test may look only at
    // stored settings from here on.
    void CloseWindow() {
        window->close();
        window.reset();
    }
    // Tests call this again after closing instead of reusing an earlier result, so that they
    // compare with what the window wrote.
    static IMailService_Common_SettingsPtr Stored() { return MailService_Common_Settings(true); }

    // Declared first, so it exists before SetUp() seeds anything and is destroyed last, after the
    // window.
    vexa::test::Sandbox sandbox;
    std::unique_ptr<TVexa_MailService_Settings> window;
    QStringList errors;
    QStringList names;  // as loaded
};

// Gives the texts in row order, so one comparison covers number, order and wording of the entries.
QStringList ComboTexts(QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
    return texts;
}

}  // namespace

TEST_F(SettingsWindowTest, CaptionsTabsAndCombo) {
    EXPECT_EQ(window->windowTitle(), "VEXA Mail-Service Einstellungen");
    EXPECT_TRUE(window->windowFlags() & Qt::Tool);
    EXPECT_EQ(window->size(), QSize(452, 473));
    ASSERT_EQ(window->Pages().count(), 2);
    EXPECT_EQ(window->Pages().tabText(0), "Verbindungen");
    EXPECT_EQ(window->Pages().tabText(1), "Allgemeine Einstellungen");
    EXPECT_EQ(window->Pages().currentIndex(), 0);
    EXPECT_EQ(ComboTexts(window->Connections()), names);
    auto& inspector = window->ConnectionInspector();
    EXPECT_EQ(inspector.DisplayText({"ConnectionName"}), names[0]);
    // The seeded password is "secret"; only its mask may appear.
    EXPECT_EQ(inspector.DisplayText({"Database", "Password"}), "******");
    EXPECT_EQ(inspector.DisplayText({"RestPeriods"}), "keine Ruhezeiten");
    EXPECT_NE(inspector.Row({"EMailBroker", "RemoteServicePort"}), nullptr);
    // A separator is an action with an empty text, hence the empty entry in the expected list.
    QStringList actions;
    for (QAction* a : window->ConnectionsPopup().actions()) actions << a->text();
    EXPECT_EQ(actions, (QStringList{"Neue Verbindung", "Verbindung löschen", "Verbindung exportieren...",
                                    "Neue Verbindung importieren...", "", "Einstellungen mit Broker synchonisieren"}));
    vexa::test::SaveWidgetPng(*window, "settings-window-connections");
    window->Pages().setCurrentIndex(1);
    QStringList general;
    auto& settings = window->SettingsInspector();
    for (int i = 0; i < settings.topLevelItemCount(); ++i) general << settings.topLevelItem(i)->text(0);
    EXPECT_EQ(general, (QStringList{"MainThreadIntervalMSec", "ExtendedLogging", "WorkingDirectory",
                                    "ConnectionTimeoutSec", "RemoteServicePort"}));
    vexa::test::SaveWidgetPng(*window, "settings-window-general");
}

// Follows three kinds of edit up to the close: accepted as typed (7 minutes), refused (0 minutes,
// leaving the 7 in place) and accepted but raised (a timeout of 5 becomes 10).
TEST_F(SettingsWindowTest, EditsReachTheRegistryOnlyAtClose) {
    auto& inspector = window->ConnectionInspector();
    ASSERT_TRUE(inspector.EditRow({"ConnectionName"}, "Erste neu"));
    EXPECT_EQ(window->Connections().itemText(0), "Erste neu");  // the combo follows at once
    ASSERT_TRUE(inspector.EditRow({"SendIntervalMinutes"}, "7"));
    EXPECT_FALSE(inspector.EditRow({"SendIntervalMinutes"}, "0"));
    // Comparing the whole list also proves that the accepted edits before it raised no message.
    EXPECT_EQ(errors, QStringList{"Value must be greater than or equal to 1"});
    ASSERT_TRUE(window->SettingsInspector().EditRow({"ConnectionTimeoutSec"}, "5"));
    EXPECT_EQ(window->SettingsInspector().DisplayText({"ConnectionTimeoutSec"}), "10");
    // The new name is already in the combo, but the store must still have the old one until the
    // close.
    EXPECT_EQ(Stored()->GetConnections().GetItem(0)->GetConnectionName(), names[0].toStdString());
    CloseWindow();
    const auto stored = Stored();
    // Index 0 is used again after the rename, so this relies on a new name not changing the stored
    // order.
    EXPECT_EQ(stored->GetConnections().GetItem(0)->GetConnectionName(), "Erste neu");
    EXPECT_EQ(stored->GetConnections().GetItem(0)->GetSendIntervalMinutes(), 7);
    EXPECT_EQ(stored->GetConnectionTimeOut(), 10);
}

TEST_F(SettingsWindowTest, PopupEnableTable) {
    // `broker` is the server name to enter, `broker_` the expected state of the sync action.
    struct Case {
        bool ctrl;
        std::string broker;
        bool add, del, broker_;
    };
    // With a connection shown, Ctrl alone decides on add, import, delete and export. The sync
    // action also needs a server name: Ctrl with "" leaves it disabled, Ctrl with "host" enables
    // it.
    const Case cases[] = {{false, "", false, false, false},
                          {false, "host", false, false, false},
                          {true, "", true, true, false},
                          {true, "host", true, true, true}};
    for (const Case& c : cases) {
        window->CtrlDown = [&c] { return c.ctrl; };
        window->ConnectionInspector().EditRow({"EMailBroker", "ServerName"}, QString::fromStdString(c.broker));
        // The port is filled in on every pass, so that the server name is the only broker value
        // that differs between the cases.
        window->ConnectionInspector().EditRow({"EMailBroker", "RemoteServicePort"}, "4711");
        // The enabled states are worked out here, when the menu is about to open; without this
        // call the checks would see those of the pass before.
        window->pup_ConnectionsPopup();
        EXPECT_EQ(window->ActionAdd().isEnabled(), c.add);
        EXPECT_EQ(window->ActionImport().isEnabled(), c.add);
        EXPECT_EQ(window->ActionDelete().isEnabled(), c.del);
        EXPECT_EQ(window->ActionExport().isEnabled(), c.del);
        EXPECT_EQ(window->ActionBroker().isEnabled(), c.broker_) << c.ctrl << c.broker;
    }
}

TEST_F(SettingsWindowTest, DeleteExportAndImport) {
    // Export takes the last edit with it.
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"Database", "FileName"}, "/data/exported.fdb"));
    const std::string file = (sandbox.root() / "alpha.vxi").string();
    window->ExportFileName = [&] { return QString::fromStdString(file); };
    window->DoConnectionExport();
    ASSERT_TRUE(std::filesystem::exists(file));
    // Reading the file into a separate item checks its contents without going through the window's
    // import.
    const IConnectionItemPtr exported = TConnectionsList::NewItem();
    exported->LoadFromFile(file);
    EXPECT_EQ(exported->GetDatabaseFileName(), "/data/exported.fdb");

    // The same GUID is refused.
    window->ImportFileName = [&] { return QString::fromStdString(file); };
    window->ActionImport().trigger();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("A connection with GUID {")) << errors[0].toStdString();
    EXPECT_EQ(window->Connections().count(), 3);

    // Deleting the first shows the new first; deleting it frees the GUID for the import.
    window->DoConnectionDelete();
    // The exported connection was names[0], the one shown at the start, so exactly its GUID is now
    // free.
    EXPECT_EQ(ComboTexts(window->Connections()), (QStringList{names[1], names[2]}));
    EXPECT_EQ(window->ConnectionInspector().DisplayText({"ConnectionName"}), names[1]);
    window->DoConnectionImport();
    // An import is appended and becomes current: names 1, 2, 0 with index 2 selected.
    EXPECT_EQ(ComboTexts(window->Connections()), (QStringList{names[1], names[2], names[0]}));
    EXPECT_EQ(window->Connections().currentIndex(), 2);
    window->DoConnectionAdd();
    EXPECT_EQ(window->Connections().count(), 4);
    EXPECT_TRUE(window->Connections().currentText().startsWith("{"));
    CloseWindow();
    const auto stored = Stored();
    ASSERT_EQ(stored->GetConnections().Count(), 4);
    // Found by GUID, since its place in the store need not be its place in the combo.
    EXPECT_EQ(stored->GetConnections().ItemByGUID(exported->GetGUID())->GetDatabaseFileName(), "/data/exported.fdb");
}

// Three deletes empty the seeded list, each one removing the connection that the previous delete
// brought up.
TEST_F(SettingsWindowTest, DeletingTheOnlyConnectionShowsNothing) {
    window->DoConnectionDelete();
    window->DoConnectionDelete();
    window->DoConnectionDelete();
    EXPECT_EQ(window->Connections().count(), 0);
    EXPECT_EQ(window->InspectedConnection(), nullptr);
    window->DoConnectionDelete();  // nothing shown: nothing to do
    // With nothing shown, delete and export are offered no more.
    window->CtrlDown = [] { return true; };
    window->pup_ConnectionsPopup();
    EXPECT_TRUE(window->ActionAdd().isEnabled());
    EXPECT_TRUE(window->ActionImport().isEnabled());
    EXPECT_FALSE(window->ActionDelete().isEnabled());
    EXPECT_FALSE(window->ActionExport().isEnabled());
    EXPECT_FALSE(window->ActionBroker().isEnabled());
    CloseWindow();
    EXPECT_EQ(Stored()->GetConnections().Count(), 0);
}

// A value typed but not yet confirmed (the in-place editor still open) goes into the
// exported file, and into the registry when the window closes with the editor open.
TEST_F(SettingsWindowTest, AnOpenEditIsTakenByExportAndClose) {
    auto& inspector = window->ConnectionInspector();
    // The ASSERTs in here leave only the lambda, not the test: after a failure the test body
    // carries on.
    auto typeWithoutConfirming = [&](const QStringList& path, const QString& text) {
        QTreeWidgetItem* row = inspector.Row(path);
        ASSERT_NE(row, nullptr);
        inspector.setCurrentItem(row, 1);
        inspector.editItem(row, 1);
        QLineEdit* edit = nullptr;  // a closed editor may linger until deleted later
        for (QLineEdit* candidate : inspector.findChildren<QLineEdit*>())
            if (candidate->isVisible()) edit = candidate;
        ASSERT_NE(edit, nullptr);
        // setText() sends no Enter and moves no focus, so the editor stays open with its value
        // unconfirmed.
        edit->setText(text);
    };
    typeWithoutConfirming({"Database", "FileName"}, "/data/typed.fdb");
    const std::string file = (sandbox.root() / "typed.vxi").string();
    window->ExportFileName = [&] { return QString::fromStdString(file); };
    window->DoConnectionExport();
    const IConnectionItemPtr exported = TConnectionsList::NewItem();
    exported->LoadFromFile(file);
    EXPECT_EQ(exported->GetDatabaseFileName(), "/data/typed.fdb");

    // No export comes in between this time: the close itself has to take the value from the open
    // editor.
    typeWithoutConfirming({"ConnectionName"}, "Getippt");
    CloseWindow();
    EXPECT_EQ(Stored()->GetConnections().ItemByGUID(exported->GetGUID())->GetConnectionName(), "Getippt");
}

// Values that would stop the service are refused with a message naming the value; the
// old value stays shown and nothing of them reaches the registry.
TEST_F(SettingsWindowTest, ValuesThatWouldStopTheServiceAreRefused) {
    struct Case {
        bool general;
        QStringList path;
        QString value;
        QString message;
    };
    // The limits are tried from just outside, 0 and 65536 for a range of 1 to 65535. The broker's
    // port may be 0, unlike the general one, so its lower case is -1.
    const Case cases[] = {
        {true, {"MainThreadIntervalMSec"}, "0", "MainThreadIntervalMSec must be greater than or equal to 1"},
        {true, {"RemoteServicePort"}, "0", "RemoteServicePort must be between 1 and 65535"},
        {true, {"RemoteServicePort"}, "65536", "RemoteServicePort must be between 1 and 65535"},
        {false, {"SendIntervalMinutes"}, "-3", "Value must be greater than or equal to 1"},
        {false, {"ReceiveIntervalMinutes"}, "0", "Value must be greater than or equal to 1"},
        {false, {"SendReconnectTimeoutSec"}, "-1", "SendReconnectTimeoutSec must be greater than or equal to 0"},
        {false, {"ReceiveReconnectTimeoutSec"}, "-1", "ReceiveReconnectTimeoutSec must be greater than or equal to 0"},
        {false, {"EMailBroker", "RemoteServicePort"}, "-1", "RemoteServicePort must be between 0 and 65535"},
        {false, {"EMailBroker", "RemoteServicePort"}, "65536", "RemoteServicePort must be between 0 and 65535"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the comparison below demands exactly one message, and the
        // one for this value.
        errors.clear();
        auto& inspector = c.general ? window->SettingsInspector() : window->ConnectionInspector();
        const QString before = inspector.DisplayText(c.path);
        EXPECT_FALSE(inspector.EditRow(c.path, c.value)) << c.path.join(".").toStdString();
        EXPECT_EQ(errors, QStringList{c.message}) << c.path.join(".").toStdString();
        EXPECT_EQ(inspector.DisplayText(c.path), before);
    }
    // Loaded before the close, to have the untouched values to compare with.
    const auto before = Stored();
    CloseWindow();
    const auto after = Stored();
    EXPECT_EQ(after->GetMainThreadIntervalMSec(), before->GetMainThreadIntervalMSec());
    EXPECT_EQ(after->GetRemoteServicePort(), before->GetRemoteServicePort());
    EXPECT_EQ(after->GetConnections().GetItem(0)->GetSendIntervalMinutes(), 5);
    EXPECT_EQ(after->GetConnections().GetItem(0)->GetBrokerServerPort(), 0);
}

// Closing the window ends the program's event loop (a tool window alone would not).
TEST_F(SettingsWindowTest, ClosingEndsTheProgram) {
    // A zero timer fires only once exec() is running. Closing before that would be too early, as
    // there would be no loop to end yet.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer limit;  // bounds the wait; gone with the test
    limit.setSingleShot(true);
    // The exit code tells the two endings apart: 0 when the close ended the loop, 3 when it was
    // still running after five seconds.
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    limit.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window->isVisible());
}

// The settings window as a user meets it: error boxes that leave the program running,
// the keyboard, the file dialogs and the connections the window cannot show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/registry/Registry.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Sandbox.h"
#include "tests/ui/dialogs/DialogResponder.h"
#include "tests/ui/dialogs/WaitUntil.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/dialogs/DialogTypes.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;
using vexa::test::DialogResponder;

namespace {

class SettingsWindowUsabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexa::test::GuiApp();
        keys = vexa::test::SeedConnections({"Alpha", "Beta"}, "secret");
        responder = std::make_unique<DialogResponder>();
    }
    void TearDown() override {
        if (window) {
            window->close();
            window.reset();
        }
        EXPECT_EQ(responder->Pending(), 0) << "scripted dialogs that never opened";
        responder.reset();
    }
    void Open() {
        window = std::make_unique<TVexa_MailService_Settings>();
        window->show();
    }
    // Shows the window and gives it the keyboard.
    void OpenActive() {
        Open();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Runs the program's event loop until `step` is done and every event it left behind
    // is handled; answers the loop's exit code (the program ended early: 0).
    static int RunInEventLoop(const std::function<void()>& step) {
        QTimer::singleShot(0, [step] {
            step();
            // Posted after whatever the step posted (a close of the last window would
            // have posted its quit before).
            QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
        });
        QTimer limit;  // bounds the wait; gone with the call
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        limit.start(10000);
        return QCoreApplication::exec();
    }

    vexa::test::Sandbox sandbox;
    std::map<std::string, std::string> keys;
    std::unique_ptr<DialogResponder> responder;
    std::unique_ptr<TVexa_MailService_Settings> window;
};

// An import or export that fails shows its error in a box over the window; closing the
// box (with OK or its close button) leaves the window open and the program running, also
// when no window was active (as after a file dialog) and no window layer keeps the
// program alive.
TEST_F(SettingsWindowUsabilityTest, AnImportOrExportErrorKeepsTheProgramRunning) {
    Open();
    const std::string exported = (sandbox.root() / "alpha.vxi").string();
    window->ExportFileName = [&] { return QString::fromStdString(exported); };
    window->DoConnectionExport();
    const std::string malformed = (sandbox.root() / "malformed.vxi").string();
    vexa::test::writeFile(malformed, "<Mailservice Connection Item><kein");

    struct Case {
        const char* name;
        bool import;
        std::string file;
        DialogResponder::Action answer;
        const char* error;
    };
    const Case cases[] = {
        {"duplicate", true, exported, DialogResponder::Click(ui::mrOk), "A connection with GUID {"},
        {"duplicate, closed", true, exported, DialogResponder::Escape(), "A connection with GUID {"},
        {"malformed", true, malformed, DialogResponder::Click(ui::mrOk), ""},
        {"unwritable export", false, (sandbox.root() / "no-such-folder" / "x.vxi").string(),
         DialogResponder::Click(ui::mrOk), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t seen = responder->Seen().size();
        window->ImportFileName = [&c] { return QString::fromStdString(c.file); };
        window->ExportFileName = [&c] { return QString::fromStdString(c.file); };
        responder->then(DialogResponder::Snapshot("settings-window-import-error", c.answer));
        const int code = RunInEventLoop([&] {
            QApplication::setActiveWindow(nullptr);
            (c.import ? window->ActionImport() : window->ActionExport()).trigger();
        });
        EXPECT_EQ(code, 7) << "the program ended with the error box";
        EXPECT_TRUE(window->isVisible());
        ASSERT_EQ(responder->Seen().size(), seen + 1);
        const auto& box = responder->Seen().back();
        EXPECT_EQ(box.owner, window->objectName());
        EXPECT_EQ(box.icon, QStringLiteral("error"));
        EXPECT_TRUE(box.content.startsWith(QString::fromLatin1(c.error))) << box.content.toStdString();
        EXPECT_EQ(window->Connections().count(), 2);
    }
}

// The keys edit the value of the current row, wherever the row was made current.
TEST_F(SettingsWindowUsabilityTest, InspectorsAreEditedFromTheKeyboard) {
    OpenActive();
    auto& inspector = window->ConnectionInspector();
    const std::string shownKey = inspector.DisplayText({"GUID"}).toStdString();
    inspector.setFocus(Qt::TabFocusReason);
    auto press = [&](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
    // Key by key to the focus of the moment, as typing does (the first key of an edit
    // moves the focus into the editor).
    auto type = [&](const QString& text) {
        for (const QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
    };
    // The editor takes its value and closes in the next pass of the event loop.
    auto settled = [](ui::TPropertyInspector& view) {
        return vexa::test::waitUntil([&view] { return QApplication::focusWidget() == &view; });
    };
    struct Case {
        QStringList row;
        std::function<void()> keys;
        QString shown;
    };
    const Case cases[] = {
        {{"ConnectionName"}, [&] { press(Qt::Key_F2); type("Neu"); press(Qt::Key_Return); }, "Neu"},
        {{"SendReconnectTimeoutSec"}, [&] { press(Qt::Key_Return); type("12"); press(Qt::Key_Return); }, "12"},
        {{"ReceiveIntervalMinutes"}, [&] { type("9"); press(Qt::Key_Enter); }, "9"},  // typing starts the edit
        {{"Database", "Password"}, [&] { type("geheim"); press(Qt::Key_Return); }, "******"},
        {{"Database", "LoginAsDBAdmin"}, [&] { press(Qt::Key_Space); }, "True"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.join('.').toStdString());
        inspector.setCurrentItem(inspector.Row(c.row), 0);  // the name column, as a click on it
        c.keys();
        ASSERT_TRUE(settled(inspector));
        EXPECT_EQ(inspector.DisplayText(c.row), c.shown);
    }
    // The arrow keys move to the next row with its value current: F2 edits it.
    inspector.setCurrentItem(inspector.Row({"SendIntervalMinutes"}));
    press(Qt::Key_Up);
    ASSERT_EQ(inspector.currentItem(), inspector.Row({"ReceiveReconnectTimeoutSec"}));
    press(Qt::Key_F2);
    type("33");
    press(Qt::Key_Return);
    ASSERT_TRUE(settled(inspector));
    EXPECT_EQ(inspector.DisplayText({"ReceiveReconnectTimeoutSec"}), "33");
    vexa::test::SaveWidgetPng(*window, "settings-window-keyboard");

    // Enter on the rest periods opens their editor (its text cannot be typed).
    QString editor;
    responder->then([&](QDialog& dialog, vexa::test::SeenDialog& seen) {
        editor = dialog.objectName();
        DialogResponder::Escape()(dialog, seen);
    });
    inspector.setCurrentItem(inspector.Row({"RestPeriods"}));
    type("x");
    EXPECT_EQ(responder->Seen().size(), 0u);
    press(Qt::Key_Return);
    EXPECT_EQ(editor, QStringLiteral("TRESTPERIODS_EDITOR"));
    EXPECT_EQ(inspector.DisplayText({"RestPeriods"}), "keine Ruhezeiten");

    // The general settings too (the window has the keyboard again once the editor went).
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->Pages().setCurrentIndex(1);
    auto& general = window->SettingsInspector();
    general.setFocus(Qt::TabFocusReason);
    general.setCurrentItem(general.Row({"ConnectionTimeoutSec"}));
    press(Qt::Key_F2);
    type("120");
    press(Qt::Key_Return);
    ASSERT_TRUE(settled(general));
    EXPECT_EQ(general.DisplayText({"ConnectionTimeoutSec"}), "120");

    window->close();
    window.reset();
    const auto stored = MailService_Common_Settings(true);
    EXPECT_EQ(stored->GetConnections().ItemByGUID(shownKey)->GetConnectionName(), "Neu");
    EXPECT_EQ(stored->GetConnections().ItemByGUID(shownKey)->GetPassword(), "geheim");
    EXPECT_EQ(stored->GetConnectionTimeOut(), 120);
}

// Tab goes from the tab bar to the connection combo, the inspector and "Schließen", and
// from there back to the tab bar.
TEST_F(SettingsWindowUsabilityTest, TabOrder) {
    OpenActive();
    QTabBar* tabs = window->Pages().tabBar();
    tabs->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), tabs);
    auto* close = window->findChild<QPushButton*>(QStringLiteral("Button1"));
    const QList<QWidget*> expected{&window->Connections(), &window->ConnectionInspector(), close, tabs};
    QList<QWidget*> reached;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    EXPECT_EQ(reached, expected);
}

// Writable rows are bold, the rest periods' row included.
TEST_F(SettingsWindowUsabilityTest, TheWritableRestPeriodsRowIsBold) {
    Open();
    auto& inspector = window->ConnectionInspector();
    QTreeWidgetItem* row = inspector.Row({"RestPeriods"});
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->font(0).bold());
    auto* value = inspector.itemWidget(row, 1)->findChild<QLabel*>(QStringLiteral("value"));
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->font().bold());
    EXPECT_FALSE(inspector.Row({"GUID"})->font(1).bold());
    vexa::test::SaveWidgetPng(*window, "settings-window-rest-periods-bold");
}

// The export's save dialog offers .vxi files and gives a typed name the suffix; the
// import's open dialog offers existing .vxi files only.
TEST_F(SettingsWindowUsabilityTest, FileDialogsOfferConnectionFiles) {
    Open();
    const QString folder = QString::fromStdString(sandbox.root().string());
    QStringList filters;
    QString suffix;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    auto choose = [&](const QString& name) {
        return [&, name](QDialog& dialog, vexa::test::SeenDialog&) {
            auto* picker = dynamic_cast<QFileDialog*>(&dialog);
            auto* field = picker ? picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (field == nullptr) {
                ADD_FAILURE() << "no file dialog with a name field";
                dialog.reject();
                return;
            }
            filters = picker->nameFilters();
            suffix = picker->defaultSuffix();
            mode = picker->fileMode();
            picker->setDirectory(folder);
            field->setText(name);  // typed into the name field, as the user does
            static_cast<QDialog*>(picker)->accept();  // the picker's own accept
        };
    };
    responder->then(choose(QStringLiteral("verbindung")));
    const QString exported = window->ExportFileName();
    EXPECT_EQ(exported, folder + "/verbindung.vxi");
    EXPECT_EQ(filters, QStringList{"Mailservice Connection Item (*.vxi)"});
    EXPECT_EQ(suffix, "vxi");

    vexa::test::writeFile(sandbox.root() / "vorhanden.vxi", "x");
    responder->then(choose(QStringLiteral("vorhanden.vxi")));
    EXPECT_EQ(window->ImportFileName(), folder + "/vorhanden.vxi");
    EXPECT_EQ(filters, QStringList{"Mailservice Connection Item (*.vxi)"});
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
}

// A connection the settings cannot read is not shown, and the window says so once when
// it opens; a file with its GUID is still refused as a duplicate.
TEST_F(SettingsWindowUsabilityTest, UnreadableConnectionsAreListedWhenTheWindowOpens) {
    {
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\MailService\\Connections\\" + keys["Beta"], false));
        reg.WriteString("SendIntervalMinutes", "zehn");
    }
    responder->then(DialogResponder::Snapshot("settings-window-unreadable-connections",
                                              DialogResponder::Click(ui::mrOk)));
    Open();
    ASSERT_TRUE(vexa::test::waitUntil([&] { return responder->Seen().size() == 1; }));
    const auto& box = responder->Seen()[0];
    EXPECT_EQ(box.owner, window->objectName());
    EXPECT_EQ(box.icon, QStringLiteral("information"));
    const QStringList lines = box.content.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << box.content.toStdString();
    EXPECT_EQ(lines[0], "Folgende Verbindungen konnten nicht gelesen werden und werden nicht angezeigt:");
    EXPECT_TRUE(lines[1].startsWith(QString::fromStdString(keys["Beta"]) + ": ")) << lines[1].toStdString();
    EXPECT_GT(lines[1].size(), QString::fromStdString(keys["Beta"]).size() + 2) << "a reason is given";
    EXPECT_EQ(window->Connections().count(), 1);
    EXPECT_EQ(window->Connections().itemText(0), "Alpha");

    const IConnectionItemPtr copy = TConnectionsList::NewItem();
    copy->SetGUID(StringToGuid(keys["Beta"]));
    const std::string file = (sandbox.root() / "beta.vxi").string();
    copy->SaveToFile(file);
    window->ImportFileName = [&] { return QString::fromStdString(file); };
    responder->then(DialogResponder::Click(ui::mrOk));
    window->ActionImport().trigger();
    ASSERT_EQ(responder->Seen().size(), 2u);
    EXPECT_EQ(responder->Seen()[1].content,
              QString("A connection with GUID %1 already exists!").arg(QString::fromStdString(keys["Beta"])));
    EXPECT_EQ(window->Connections().count(), 1);

    // Opening again tells again; a window with nothing unreadable tells nothing.
    window->close();
    window.reset();
    responder->then(DialogResponder::Click(ui::mrOk));
    Open();
    ASSERT_TRUE(vexa::test::waitUntil([&] { return responder->Seen().size() == 3; }));
}

}  // namespace

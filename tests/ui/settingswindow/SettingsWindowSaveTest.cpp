// The window's save at close on a registry other processes write to meanwhile.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/registry/Registry.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/BlockedHive.h"
#include "tests/support/Sandbox.h"
#include "tests/ui/settingswindow/SeededConnections.h"
#include "ui/settingswindow/SettingsWindow.h"

using namespace vexa;

namespace {

const QString AlreadyChanged = QStringLiteral(
    "Die Änderungen der Verbindungseinstellungen können nicht übernommen werden, da zwischenzeitlich bereits durch "
    "einen anderen Prozess vorgenommene Änderungen gespeichert wurden!");

class SettingsWindowSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        vexa::test::GuiApp();
        keys = vexa::test::SeedConnections({"Alpha", "Beta", "Gamma"});
        window = std::make_unique<TVexa_MailService_Settings>();
        window->ShowError = [this](const QString& m) { errors << m; };
        window->show();
    }
    // Shows the connection of that name as the user's choice in the combo would.
    void Choose(const QString& aName) {
        const int index = window->Connections().findText(aName);
        ASSERT_GE(index, 0);
        window->Connections().setCurrentIndex(index);
        emit window->Connections().activated(index);
    }
    void CloseWindow() {
        window->close();
        window.reset();
    }
    static IConnectionItemPtr StoredItem(const std::string& aKey) {
        return MailService_Common_Settings(true)->GetConnections().ItemByGUID(aKey);
    }

    vexa::test::Sandbox sandbox;
    std::map<std::string, std::string> keys;
    std::unique_ptr<TVexa_MailService_Settings> window;
    QStringList errors;
};

}  // namespace

// Another process saves while the window is open: a connection it changed keeps its
// values, one it deleted stays deleted, the window's other edits land, and the message
// is shown once however many connections collided.
TEST_F(SettingsWindowSaveTest, ConcurrentChangeIsNeitherLostNorResurrected) {
    {
        const auto other = MailService_Common_Settings(false);
        other->GetConnections().ItemByGUID(keys["Alpha"])->SetDatabaseFileName("/data/other.fdb");
        other->GetConnections().DeleteConnection(other->GetConnections().ItemByGUID(keys["Beta"]));
        other->SetConnectionTimeOut(99);
    }
    auto& inspector = window->ConnectionInspector();
    Choose("Alpha");
    ASSERT_TRUE(inspector.EditRow({"SendIntervalMinutes"}, "9"));
    Choose("Beta");
    ASSERT_TRUE(inspector.EditRow({"ConnectionName"}, "Beta neu"));
    Choose("Gamma");
    ASSERT_TRUE(inspector.EditRow({"Database", "ServerName"}, "db.example"));
    ASSERT_TRUE(window->SettingsInspector().EditRow({"RemoteServicePort"}, "4000"));
    CloseWindow();

    EXPECT_EQ(errors, QStringList{AlreadyChanged});
    const auto alpha = StoredItem(keys["Alpha"]);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->GetDatabaseFileName(), "/data/other.fdb");
    EXPECT_EQ(alpha->GetSendIntervalMinutes(), 5);
    EXPECT_EQ(StoredItem(keys["Beta"]), nullptr);
    EXPECT_EQ(StoredItem(keys["Gamma"])->GetServerName(), "db.example");
    const auto stored = MailService_Common_Settings(true);
    EXPECT_EQ(stored->GetConnectionTimeOut(), 99);
    EXPECT_EQ(stored->GetRemoteServicePort(), 4000);
}

// A general value both changed: the other's stays, and the message names the value.
TEST_F(SettingsWindowSaveTest, ConcurrentGeneralValueIsReported) {
    MailService_Common_Settings(false)->SetRemoteServicePort(5000);
    ASSERT_TRUE(window->SettingsInspector().EditRow({"RemoteServicePort"}, "4000"));
    ASSERT_TRUE(window->SettingsInspector().SetChecked({"ExtendedLogging"}, true));
    CloseWindow();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("(RemoteServicePort)")) << errors[0].toStdString();
    const auto stored = MailService_Common_Settings(true);
    EXPECT_EQ(stored->GetRemoteServicePort(), 5000);
    EXPECT_TRUE(stored->GetExtendedLogging());
}

// The mail service running beside the window updates the running values of the very
// connection the window edits: no collision, both land.
TEST_F(SettingsWindowSaveTest, RunningServiceBesideTheWindowIsNoConflict) {
    Choose("Beta");
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"ConnectionName"}, "Beta neu"));
    {
        const auto worker = MailService_Common_Settings(false);
        const IConnectionItemPtr beta = worker->GetConnections().ItemByGUID(keys["Beta"]);
        beta->SetLastItemSent(42);
        beta->SetState(ConnectionStateSendWorker);
    }
    CloseWindow();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    const auto beta = StoredItem(keys["Beta"]);
    EXPECT_EQ(beta->GetConnectionName(), "Beta neu");
    EXPECT_EQ(beta->GetLastItemSent(), 42);
    EXPECT_EQ(beta->GetState(), ConnectionStateSendWorker);
}

// A registry that cannot be written at close is reported as such, naming the hive file,
// and nothing tries again unnoticed when the window goes.
TEST_F(SettingsWindowSaveTest, UnwritableRegistryIsReported) {
    ASSERT_TRUE(window->ConnectionInspector().EditRow({"ConnectionName"}, "Neu"));
    vexa::test::BlockHive(platform::HKEY_LOCAL_MACHINE);
    CloseWindow();
    ASSERT_EQ(errors.size(), 1);
    const std::string hive = (sandbox.registryDir() / "machine.db").string();
    EXPECT_TRUE(errors[0].startsWith("Die Einstellungen wurden nicht gespeichert: Die Registrierungsdatenbank \"" +
                                     QString::fromStdString(hive) + "\" kann nicht geschrieben werden."))
        << errors[0].toStdString();
    EXPECT_FALSE(sandbox.eventLog().find("could not be saved") != std::string::npos);
}

// What the window tells its program of the save at closing (the program's exit code
// follows it): written, nothing to write and changes dropped for another process's are
// no failure; a registry that refuses the save is.
TEST(SettingsWindowClosingSave, TellsWhetherTheSaveWasWritten) {
    vexa::test::GuiApp();
    using Keys = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        std::function<void(TVexa_MailService_Settings&, const Keys&)> before;
        bool written;
        qsizetype boxes;
    } cases[] = {
        {"nothing to write", [](TVexa_MailService_Settings&, const Keys&) {}, true, 0},
        {"written",
         [](TVexa_MailService_Settings& w, const Keys&) {
             ASSERT_TRUE(w.ConnectionInspector().EditRow({"ConnectionName"}, "Neu"));
         },
         true, 0},
        {"dropped for another process's change",
         [](TVexa_MailService_Settings& w, const Keys& keys) {
             MailService_Common_Settings(false)->GetConnections().ItemByGUID(keys.at("Alpha"))->SetDatabaseFileName("/x");
             const int alpha = w.Connections().findText(QStringLiteral("Alpha"));
             w.Connections().setCurrentIndex(alpha);
             emit w.Connections().activated(alpha);
             ASSERT_TRUE(w.ConnectionInspector().EditRow({"SendIntervalMinutes"}, "9"));
         },
         true, 1},
        {"refused by the registry",
         [](TVexa_MailService_Settings& w, const Keys&) {
             ASSERT_TRUE(w.ConnectionInspector().EditRow({"ConnectionName"}, "Neu"));
             vexa::test::BlockHive(platform::HKEY_LOCAL_MACHINE);
         },
         false, 1},
    };
    for (const auto& c : cases) {
        vexa::test::Sandbox sandbox;
        const Keys keys = vexa::test::SeedConnections({"Alpha", "Beta"});
        QStringList errors;
        std::vector<bool> told;
        {
            TVexa_MailService_Settings window;
            window.ShowError = [&errors](const QString& m) { errors << m; };
            window.OnClosingSaved = [&told](bool written) { told.push_back(written); };
            window.show();
            c.before(window, keys);
            window.close();
            window.close();  // a second close saves nothing again
        }
        EXPECT_EQ(told, std::vector<bool>{c.written}) << c.what;
        // The window told the user of a dropped or refused save itself.
        EXPECT_EQ(errors.size(), c.boxes) << c.what;
    }
}

// What closing writes besides the edits: every value a connection lacks, here the six a
// connection of another tool typically lacks, with the values the window holds; the
// values that are there stay as they are, also without an edit.
TEST(SettingsWindowClosingSave, WritesTheValuesAConnectionLacks) {
    vexa::test::GuiApp();
    vexa::test::Sandbox sandbox;
    const auto keys = vexa::test::SeedConnections({"Alpha", "Beta"});
    const char* const lacking[] = {"BrokerServerName", "BrokerServerPort", "LastItemSent",
                                   "LockCount",        "SendReconnectTimeoutSec", "State"};
    const std::string alpha = mailsettings::kConnectionsKey + "\\" + keys.at("Alpha");
    const std::string beta = mailsettings::kConnectionsKey + "\\" + keys.at("Beta");
    const auto valuesOf = [](const std::string& aKey) {
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
        EXPECT_TRUE(reg.OpenKey(aKey, false)) << aKey;
        std::map<std::string, std::string> values;
        for (const std::string& name : reg.GetValueNames())
            values[name] = reg.GetDataType(name) && *reg.GetDataType(name) == platform::RegType::String
                               ? reg.ReadString(name)
                               : std::string("(number)");
        return values;
    };
    {
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
        ASSERT_TRUE(reg.OpenKey(alpha, false));
        for (const char* name : lacking) ASSERT_TRUE(reg.DeleteValue(name)) << name;
    }
    const auto betaBefore = valuesOf(beta);
    const auto alphaBefore = valuesOf(alpha);
    {
        TVexa_MailService_Settings window;
        window.show();
        window.close();
    }
    const auto alphaAfter = valuesOf(alpha);
    for (const char* name : lacking) EXPECT_EQ(alphaAfter.count(name), 1u) << name;
    EXPECT_EQ(alphaAfter.size(), alphaBefore.size() + std::size(lacking));
    for (const auto& [name, value] : alphaBefore) EXPECT_EQ(alphaAfter.at(name), value) << name;
    EXPECT_EQ(alphaAfter.at("BrokerServerName"), "");
    EXPECT_EQ(valuesOf(beta), betaBefore);
    const IConnectionItemPtr stored = MailService_Common_Settings(true)->GetConnections().ItemByGUID(keys.at("Alpha"));
    EXPECT_EQ(stored->GetBrokerServerPort(), 0);
    EXPECT_EQ(stored->GetLastItemSent(), 0);
    EXPECT_EQ(stored->GetLockCount(), 0);
    EXPECT_EQ(stored->GetState(), 0);
}

// Rest periods as another tool may have stored them (a NaN, a negative zero, a moment with
// its date, an ordinary time): a name edit beside them is saved without a conflict, and
// their stored bytes stay as they were.
TEST(SettingsWindowClosingSave, StoredRestPeriodsAreNoConflict) {
    vexa::test::GuiApp();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> begin;
    };
    const auto bytesOf = [](double aValue) {
        std::vector<std::uint8_t> bytes(sizeof aValue);
        std::memcpy(bytes.data(), &aValue, sizeof aValue);
        return bytes;
    };
    const Case cases[] = {
        {"NaN", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}},
        {"negative zero", bytesOf(-0.0)},
        {"above one", bytesOf(45000.75)},
        {"normal", bytesOf(0.25)},
    };
    const std::vector<std::uint8_t> end = bytesOf(0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexa::test::Sandbox sandbox;
        const auto keys = vexa::test::SeedConnections({"Alpha"});
        const std::string period = mailsettings::kConnectionsKey + "\\" + keys.at("Alpha") + "\\" +
                                   std::string(mailsettings::kRestPeriodsKey) + "\\RestPeriod0";
        {
            platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
            ASSERT_TRUE(reg.OpenKey(period, true));
            reg.WriteInteger(mailsettings::kDays, 0x7F);
            reg.WriteBinaryData(mailsettings::kBegin, c.begin);
            reg.WriteBinaryData(mailsettings::kEnd, end);
        }
        QStringList errors;
        {
            TVexa_MailService_Settings window;
            window.ShowError = [&errors](const QString& m) { errors << m; };
            window.show();
            ASSERT_TRUE(window.ConnectionInspector().EditRow({"ConnectionName"}, "Neu"));
            window.close();
        }
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().ItemByGUID(keys.at("Alpha"))->GetConnectionName(),
                  "Neu");
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
        ASSERT_TRUE(reg.OpenKey(period, false));
        EXPECT_EQ(reg.ReadBinaryData(mailsettings::kBegin), c.begin);
        EXPECT_EQ(reg.ReadBinaryData(mailsettings::kEnd), end);
    }
}

/*
 * Checks the objects that hold edits to settings until they are released. Setters clamp or refuse
 * a value, getters already return the pending one, and Release writes the changes to the wrapped
 * settings or connection item. For a connection, Release also fires the broker callbacks. The
 * tests keep their own pointer to the wrapped object so they can compare it before and after.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/support/Sandbox.h"
#include "ui/settingswindow/ConnectionInspectObject.h"
#include "ui/settingswindow/ExtendedSettingsInspectObject.h"

using namespace vexa;

TEST(ExtendedSettingsInspectObject, ClampsRefusesAndWritesOnlyChangesOnRelease) {
    vexa::test::Sandbox sandbox;
    const auto settings = MailService_Common_Settings(false);
    TExtendedSettingsInspectObject o(settings);
    // Kept to show further down that the settings still hold the old value while the object
    // already returns 600.
    const std::int32_t timeout = o.GetConnectionTimeoutSec();
    // A time-out outside 10 to 600 is moved to the nearer limit: 5 becomes 10 and 1000 becomes
    // 600. The numbers further down throw instead.
    o.SetConnectionTimeoutSec(5);
    EXPECT_EQ(o.GetConnectionTimeoutSec(), 10);
    o.SetConnectionTimeoutSec(1000);
    EXPECT_EQ(o.GetConnectionTimeoutSec(), 600);
    EXPECT_THROW(o.SetWorkingDirectory((sandbox.root() / "missing").string()), EVexaServicesException);
    try {
        o.SetWorkingDirectory("/no/such/folder");
    } catch (const EVexaServicesException& e) {
        EXPECT_STREQ(e.what(), "Das Verzeichnis \"/no/such/folder\" existiert nicht!");
    }
    o.SetWorkingDirectory(sandbox.root().string());
    // An empty path is accepted without having to name an existing folder, and it counts as a
    // change.
    o.SetWorkingDirectory("");
    EXPECT_TRUE(o.IsChanged(TExtendedSettingsInspectObject::cvWorkingDirectory));
    // Values that would stop the service are refused.
    EXPECT_THROW(o.SetMainThreadIntervalMSec(0), EConnectionSettingsException);
    // Ports must lie in 1 to 65535 here, and a refused one leaves no change mark behind.
    EXPECT_THROW(o.SetRemoteServicePort(70000), EConnectionSettingsException);
    EXPECT_THROW(o.SetRemoteServicePort(0), EConnectionSettingsException);
    EXPECT_FALSE(o.IsChanged(TExtendedSettingsInspectObject::cvRemoteServicePort));
    EXPECT_EQ(settings->GetConnectionTimeOut(), timeout);  // nothing written before release
    o.Release();
    EXPECT_EQ(settings->GetConnectionTimeOut(), 600);
}

namespace {

// Sets a GUID because the broker's delete callback reports it. The defaults, an empty name and
// port 0, describe a connection without a broker.
IConnectionItemPtr Connection(const std::string& role, const std::string& broker = "", int port = 0) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    item->SetGUID(NewGuid());
    item->SetConnectionName("Alpha");
    item->SetRole(role);
    item->SetBrokerServerName(broker);
    item->SetBrokerServerPort(port);
    return item;
}

}  // namespace

TEST(ConnectionInspectObject, IntervalsAndTimeOutsRefuseBadValues) {
    TConnectionInspectObject o(Connection("GWA"));
    const int current = o.GetSendIntervalMinutes();
    o.SetSendIntervalMinutes(current);  // equal: no check
    // Caught by hand because the text is checked too; FAIL covers the case that nothing is thrown.
    try {
        o.SetSendIntervalMinutes(0);
        FAIL();
    } catch (const EConnectionSettingsException& e) {
        EXPECT_STREQ(e.what(), "Value must be greater than or equal to 1");
    }
    EXPECT_EQ(o.GetSendIntervalMinutes(), current);
    EXPECT_THROW(o.SetReceiveReconnectTimeoutSec(-1), EConnectionSettingsException);
    // 65536 is one above the highest port. Port 0 is accepted for a broker, unlike the remote
    // service port of the extended settings.
    EXPECT_THROW(o.SetBrokerServerPort(65536), EConnectionSettingsException);
    o.SetBrokerServerPort(0);
}

TEST(ConnectionInspectObject, AdminRoleTable) {
    struct Case {
        std::string role;
        bool shown;
        std::vector<bool> toggles;
        std::string written;
    };
    // The role is compared with case, so "rdb$admin" does not show as administrator. Switching on
    // writes RDB$ADMIN; switching off returns to the custom role held before, or to GWA when the
    // connection started as administrator.
    const Case cases[] = {
        {"RDB$ADMIN", true, {false}, "GWA"},
        {"rdb$admin", false, {true}, "RDB$ADMIN"},
        {"GWA", false, {true}, "RDB$ADMIN"},
        {"CUSTOM", false, {true, false}, "CUSTOM"},  // on and off again keeps a custom role
        {"RDB$ADMIN", true, {false, true}, "RDB$ADMIN"},
    };
    for (const Case& c : cases) {
        const IConnectionItemPtr item = Connection(c.role);
        TConnectionInspectObject o(item);
        EXPECT_EQ(o.GetLoginAsDBAdmin(), c.shown) << c.role;
        for (bool t : c.toggles) o.SetLoginAsDBAdmin(t);
        o.Release();
        EXPECT_EQ(item->GetRole(), c.written) << c.role;
    }
}

TEST(ConnectionInspectObject, BrokerEventsOnRelease) {
    const IConnectionItemPtr item = Connection("GWA", "broker.local", 4711);
    std::vector<std::string> calls;
    {
        TConnectionInspectObject o(item);
        o.OnBrokerUpdateConnectionSettings = [&](const IConnectionItemPtr&) { calls.push_back("update"); };
        o.Release();  // unchanged: nothing fired
    }
    EXPECT_TRUE(calls.empty());
    TConnectionInspectObject o(item);
    // Receives the server and port from before the edit, since the new name is already empty when
    // it fires.
    o.OnBrokerDeleteSettings = [&](const std::string& s, std::int32_t p, const std::string& g) {
        calls.push_back("delete " + s + " " + std::to_string(p) + " " + g);
    };
    o.OnBrokerUpdateConnectionSettings = [&](const IConnectionItemPtr& c) {
        calls.push_back(c->GetBrokerEnabled() ? "update enabled" : "update disabled");
    };
    // Emptying the name is enough to switch the broker off. Release then reports the deletion
    // first and the update second, with the connection already marked as disabled.
    o.SetBrokerServerName("");
    EXPECT_FALSE(o.IsBrokerActivated());
    o.Release();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "delete broker.local 4711 " + GuidToString(item->GetGUID()));
    EXPECT_EQ(calls[1], "update disabled");
    EXPECT_EQ(item->GetBrokerServerName(), "");
}

TEST(ConnectionInspectObject, TextsOfRestPeriodsAndPasswordNames) {
    EXPECT_EQ(RestPeriodsDisplayText(0), "keine Ruhezeiten");
    EXPECT_EQ(RestPeriodsDisplayText(1), "1 Ruhezeit");
    EXPECT_EQ(RestPeriodsDisplayText(3), "3 Ruhezeiten");
    // Case does not matter, and other text may stand before the word.
    EXPECT_TRUE(IsPasswordItemName("Password"));
    EXPECT_TRUE(IsPasswordItemName("databasepassword"));
    EXPECT_FALSE(IsPasswordItemName("UserName"));
}

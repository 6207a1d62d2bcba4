// The connection settings commands against the running server: what 15112 gives, sent back
// unchanged with 15114, leaves the connection as it was; an empty XML text adds nothing.
#include <functional>

#include "framework/core/Guid.h"
#include "mailservice/settings/RestingTimeClock.h"
#include "tests/mailservice/command/CommandFixture.h"

using namespace vexa;
using vexa::test::raisedMessage;

namespace {

// Writes connections straight through the settings object, not by a command, so a test can store
// values the server would refuse, and compares the registry before and after a command as plain
// text.
class ConnectionSettingsRoundTrip : public vexa::test::CommandServerFixture {
protected:
    // Adds a connection shaped by aShape to the registry; its key.
    std::string addConnection(const std::function<void(IConnectionItem&)>& aShape) {
        auto settings = MailService_Common_Settings(false);
        auto item = settings->GetConnections().AddItem();
        aShape(*item);
        const std::string key = item->GetConnectionKey();
        // Saved before the key is returned, because the server and snapshot() look the connection
        // up through settings objects of their own.
        settings->Save();
        return key;
    }
    // Everything the registry holds of the connection, as read by a fresh settings object.
    std::string snapshot(const std::string& aKey) const {
        const auto item = connection(aKey);
        // A connection that got lost shows up as a text mismatch instead of a null dereference.
        if (!item) return "(none)";
        // The state is appended on its own, so a change to it is caught whether or not the XML
        // carries it.
        return item->GetXML() + "state " + std::to_string(item->GetState());
    }
};

}  // namespace

// Each case stores a connection, fetches its XML through the client and sends that same text back;
// the registry must then read as before. Connections are not removed between cases, so later ones
// run beside the earlier ones.
TEST_F(ConnectionSettingsRoundTrip, XmlSentBackUnchangedLeavesTheConnectionAsItWas) {
    struct Case {
        const char* name;
        std::function<void(IConnectionItem&)> shape;
    };
    const Case cases[] = {
        {"local database (empty server)", [](IConnectionItem& c) {
             c.SetDatabaseFileName("/srv/db/lokal.fdb");
             c.SetServerName("");
         }},
        {"empty credentials", [](IConnectionItem& c) {
             c.SetDatabaseFileName("/srv/db/offen.fdb");
             c.SetAccessTokenA("");
             c.SetAccessTokenB("");
             c.SetAccessTokenC("");
         }},
        {"every text empty", [](IConnectionItem& c) {
             c.SetServerName("");
             c.SetAccessTokenA("");
             c.SetAccessTokenB("");
             c.SetAccessTokenC("");
         }},
        {"every value set", [](IConnectionItem& c) {
             // The literal is split after \xBC because the following d is a hex digit and would be
             // read as part of the escape. The &, < and > must survive XML escaping.
             c.SetConnectionName("Filiale S\xC3\xBC" "d & <Nord>");
             c.SetDatabaseFileName("/srv/db/filiale.fdb");
             c.SetServerName("dbhost.example");
             c.SetUserName("SYSDBA");
             c.SetPassword("Geheim");
             c.SetRole("");
             // Negative and too large for 32 bits, so a narrowed or unsigned conversion on the way
             // would show.
             c.SetLastItemSent(-123456789012LL);
             c.SetLockCount(2);
             c.SetState(ConnectionStateSendWorker);
             c.SetSendReconnectTimeoutSec(11);
             c.SetReceiveReconnectTimeoutSec(-12);
             c.SetSendIntervalMinutes(13);
             c.SetReceiveIntervalMinutes(0);
             c.SetBrokerServerName("broker.example");
             c.SetBrokerServerPort(3056);
             auto night = c.GetRestingPeriods().AddItem();
             night->SetDays(31);
             night->SetStartTime(EncodeTimeOfDay(22, 0));
             // The end lies before the start: 22:00 to 6:00 runs over midnight, and the two times
             // must come back unswapped.
             night->SetEndTime(EncodeTimeOfDay(6, 0));
             // This period keeps its initial times, so a list mixing set and untouched times is
             // covered too.
             c.GetRestingPeriods().AddItem()->SetDays(96);
         }},
    };
    auto c = client();
    for (const Case& each : cases) {
        const std::string key = addConnection(each.shape);
        const std::string before = snapshot(key);
        std::string xml;
        // ASSERT rather than EXPECT, since without the fetched XML there is nothing to send back;
        // a failure here ends the whole test, not just this case.
        ASSERT_TRUE(c->GetConnectionSettings(key, xml)) << each.name;
        EXPECT_TRUE(c->UpdateConnectionSettings(xml)) << each.name;
        EXPECT_EQ(snapshot(key), before) << each.name;
        // And once more: the second round trip is the first one's image.
        ASSERT_TRUE(c->GetConnectionSettings(key, xml)) << each.name;
        EXPECT_TRUE(c->UpdateConnectionSettings(xml)) << each.name;
        EXPECT_EQ(snapshot(key), before) << each.name;
    }
}

// One XML text means different things by what is stored: an unknown connection is added with the
// default server, a known one takes the empty value. The steps share one key and build on each
// other, so their order matters.
TEST_F(ConnectionSettingsRoundTrip, EmptyElementsSetEmptyValuesOnAKnownConnectionOnly) {
    // The XML of an unknown connection with an empty server: added with the default.
    auto blank = TConnectionsList::NewItem();
    blank->SetServerName("");
    blank->SetDatabaseFileName("/srv/db/neu.fdb");
    auto c = client();
    EXPECT_TRUE(c->CheckConnectionSettings(blank->GetXML()));
    EXPECT_EQ(connection(blank->GetConnectionKey())->GetServerName(), "127.0.0.1");
    // The same XML as an update of the now known connection: the server becomes empty.
    EXPECT_TRUE(c->UpdateConnectionSettings(blank->GetXML()));
    EXPECT_EQ(connection(blank->GetConnectionKey())->GetServerName(), "");
    // 15111 never changes a known connection.
    auto named = NewConnectionItem(blank->GetXML());
    // Parsed from the same XML, the item keeps the key and differs only in the server name. The
    // command still answers true, so only the stored value shows that "dbhost" was not taken.
    named->SetServerName("dbhost");
    EXPECT_TRUE(c->CheckConnectionSettings(named->GetXML()));
    EXPECT_EQ(connection(blank->GetConnectionKey())->GetServerName(), "");
}

TEST_F(ConnectionSettingsRoundTrip, EmptyXmlTextIsAnErrorAndAddsNothing) {
    // One client sends both failing commands and the closing check, so an error reply must also
    // leave the client object usable.
    auto c = client();
    const int count = connectionCount();
    EXPECT_EQ(raisedMessage([&] { c->CheckConnectionSettings(""); }), "Invalid xml data: the connection XML is empty");
    EXPECT_EQ(raisedMessage([&] { c->UpdateConnectionSettings(""); }), "Invalid xml data: the connection XML is empty");
    EXPECT_EQ(connectionCount(), count);
    // The server serves on.
    EXPECT_TRUE(c->CheckConnection());
}

TEST_F(ConnectionSettingsRoundTrip, FieldsBeyondTheirBoundsAreRefusedNamingTheFieldAndStoredOnesStillUpdate) {
    struct Case {
        const char* field;
        std::function<void(IConnectionItem&)> tooLong;
    };
    // The cases' lambdas hold these strings by reference, so they have to outlive the loop. Each
    // is one character over a round size: 4096 or 1024.
    const std::string path(4097, 'p'), host(1025, 'h'), secret(4097, 's');
    const Case cases[] = {
        {"database file name", [&](IConnectionItem& c) { c.SetDatabaseFileName(path); }},
        {"server name", [&](IConnectionItem& c) { c.SetServerName(host); }},
        {"broker server name", [&](IConnectionItem& c) { c.SetBrokerServerName(host); }},
        {"connection name", [&](IConnectionItem& c) { c.SetConnectionName(host); }},
        {"user name (encoded)", [&](IConnectionItem& c) { c.SetAccessTokenA(secret); }},
        {"password (encoded)", [&](IConnectionItem& c) { c.SetAccessTokenB(secret); }},
        {"role (encoded)", [&](IConnectionItem& c) { c.SetAccessTokenC(secret); }},
        {"list of rest periods", [](IConnectionItem& c) {
             // One period more than the 256 that the server's error message gives as allowed.
             for (int i = 0; i < 257; ++i) c.GetRestingPeriods().AddItem()->SetDays(1);
         }},
    };
    auto c = client();
    for (const Case& each : cases) {
        // Counted anew in each pass, because a pass leaves two more connections behind (key and
        // stored): 1 at first, then 3, then 5.
        const int count = connectionCount();
        // A new connection (15111) with the field too long: refused, nothing added.
        auto item = TConnectionsList::NewItem();
        item->SetDatabaseFileName("/srv/db/grenze.fdb");
        // Runs after the path is set, so in the file name case the long path replaces the short
        // one.
        each.tooLong(*item);
        const std::string added = raisedMessage([&] { c->CheckConnectionSettings(item->GetXML()); });
        // The leading "The " keeps the cases apart: "The server name has" does not occur in a
        // message about the broker server name.
        EXPECT_NE(added.find("The " + std::string(each.field) + " has"), std::string::npos) << added;
        EXPECT_EQ(connectionCount(), count) << each.field;
        // A known connection (15114) given the field: refused, the stored one unchanged.
        const std::string key = addConnection([](IConnectionItem& k) { k.SetDatabaseFileName("/srv/db/alt.fdb"); });
        const std::string before = snapshot(key);
        // Starting from the stored XML keeps the key, so the server sees an update of this
        // connection in which only the field under test differs.
        auto update = NewConnectionItem(connection(key)->GetXML());
        each.tooLong(*update);
        const std::string updated = raisedMessage([&] { c->UpdateConnectionSettings(update->GetXML()); });
        EXPECT_NE(updated.find(each.field), std::string::npos) << updated;
        EXPECT_EQ(snapshot(key), before) << each.field;
        // Stored beyond the bound before: it loads, and its XML sent back still updates.
        const std::string stored = addConnection([&](IConnectionItem& k) {
            k.SetDatabaseFileName("/srv/db/gross.fdb");
            // Goes around the commands and their bounds, which is how an overlong value gets into
            // the registry at all.
            each.tooLong(k);
        });
        std::string xml;
        // Reading must not apply the bound either: the overlong value has to come out whole for
        // the unchanged update below.
        ASSERT_TRUE(c->GetConnectionSettings(stored, xml)) << each.field;
        EXPECT_TRUE(c->UpdateConnectionSettings(xml)) << each.field;
    }
}

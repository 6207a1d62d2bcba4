#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/core/Exceptions.h"
#include "framework/core/Enumeration.h"
#include "mailservice/settings/ConnectionsList.h"

using namespace vexa;

namespace {

const TGUID kGuid = StringToGuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

struct Counting {
    TConnectionsList list;
    int notified = 0;
    Counting() {
        list.OnChanged = [this](TConnectionsList& sender) {
            EXPECT_EQ(&sender, &list);
            ++notified;
        };
    }
};

}  // namespace

TEST(ConnectionItem, NewItemDefaults) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    EXPECT_FALSE(item->GetGUID().isNull());
    EXPECT_NE(item->GetGUID(), TConnectionsList::NewItem()->GetGUID());
    EXPECT_EQ(item->GetServerName(), "127.0.0.1");
    EXPECT_EQ(item->GetDatabaseFileName(), "");
    EXPECT_EQ(item->GetUserName(), "");
    EXPECT_EQ(item->GetPassword(), "");
    EXPECT_EQ(item->GetRole(), "GWA");
    EXPECT_NE(item->GetAccessTokenC(), "GWA");  // stored encoded
    EXPECT_EQ(item->GetSendIntervalMinutes(), 5);
    EXPECT_EQ(item->GetReceiveIntervalMinutes(), 5);
    EXPECT_EQ(item->GetSendReconnectTimeoutSec(), 0);
    EXPECT_EQ(item->GetReceiveReconnectTimeoutSec(), 0);
    EXPECT_EQ(item->GetLastItemSent(), 0);
    EXPECT_EQ(item->GetLockCount(), 0);
    EXPECT_EQ(item->GetState(), 0);
    EXPECT_FALSE(item->GetBrokerEnabled());
    EXPECT_EQ(item->GetRestingPeriods().Count(), 0);
    EXPECT_EQ(item->GetChangedProperties(), 0x1BFFFu);
    EXPECT_EQ(item->GetIndex(), -1);
    EXPECT_EQ(item->GetList(), nullptr);

    item->SetGUID(kGuid);
    EXPECT_EQ(item->GetConnectionKey(), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(item->GetConnectionName(), item->GetConnectionKey());
    item->SetConnectionName("Zentrale");
    EXPECT_EQ(item->GetConnectionName(), "Zentrale");
}

TEST(ConnectionItem, SettersMarkTheirBitsOnlyOnChange) {
    struct Case {
        const char* what;
        std::function<void(IConnectionItem&)> set;
        TConnectionItemChangedProperties bits;
    };
    const std::vector<Case> cases = {
        {"guid", [](IConnectionItem& c) { c.SetGUID(kGuid); }, 0x1C3},
        {"database", [](IConnectionItem& c) { c.SetDatabaseFileName("/db/a.fdb"); },
         ChangedBit(ciDatabaseName)},
        {"server", [](IConnectionItem& c) { c.SetServerName("db1"); }, ChangedBit(ciServerName)},
        {"user", [](IConnectionItem& c) { c.SetUserName("SYSDBA"); }, ChangedBit(ciUserName)},
        {"token A", [](IConnectionItem& c) { c.SetAccessTokenA("xyz"); }, ChangedBit(ciUserName)},
        {"password", [](IConnectionItem& c) { c.SetPassword("geheim"); }, ChangedBit(ciPassword)},
        {"token B", [](IConnectionItem& c) { c.SetAccessTokenB("xyz"); }, ChangedBit(ciPassword)},
        {"role", [](IConnectionItem& c) { c.SetRole("RDB$ADMIN"); }, ChangedBit(ciRole)},
        {"token C", [](IConnectionItem& c) { c.SetAccessTokenC("xyz"); }, ChangedBit(ciRole)},
        {"last item", [](IConnectionItem& c) { c.SetLastItemSent(1LL << 40); }, ChangedBit(ciLastItemSent)},
        {"lock count", [](IConnectionItem& c) { c.SetLockCount(1); }, ChangedBit(ciLockCount)},
        {"state", [](IConnectionItem& c) { c.SetState(0x30000); }, ChangedBit(ciState)},
        {"send reconnect", [](IConnectionItem& c) { c.SetSendReconnectTimeoutSec(3); }, 1u << 9},
        {"receive reconnect", [](IConnectionItem& c) { c.SetReceiveReconnectTimeoutSec(3); }, 1u << 10},
        {"send interval", [](IConnectionItem& c) { c.SetSendIntervalMinutes(1); }, 1u << 11},
        {"receive interval", [](IConnectionItem& c) { c.SetReceiveIntervalMinutes(1); }, 1u << 12},
        {"name", [](IConnectionItem& c) { c.SetConnectionName("x"); }, 1u << 14},
        {"broker name", [](IConnectionItem& c) { c.SetBrokerServerName("b"); }, 1u << 15},
        {"broker port", [](IConnectionItem& c) { c.SetBrokerServerPort(1); }, 1u << 16},
    };
    for (const Case& c : cases) {
        Counting counting;
        IConnectionItemPtr item = counting.list.AddItem();
        item->SetChangedProperties(0);
        counting.notified = 0;

        c.set(*item);
        EXPECT_EQ(item->GetChangedProperties(), c.bits) << c.what;
        EXPECT_EQ(counting.notified, 1) << c.what;

        // The same value again: no bit, no notification.
        item->SetChangedProperties(0);
        c.set(*item);
        EXPECT_EQ(item->GetChangedProperties(), 0u) << c.what;
        EXPECT_EQ(counting.notified, 1) << c.what;

        // While loading a set value agrees with the registry: its bits are cleared.
        IConnectionItemPtr loading = counting.list.AddItem();
        counting.notified = 0;
        loading->SetChangedProperties(0x1FFFF);
        loading->BeginLoad();
        c.set(*loading);
        loading->EndLoad();
        EXPECT_EQ(loading->GetChangedProperties(), 0x1FFFFu & ~c.bits) << c.what;
        EXPECT_EQ(counting.notified, 0) << c.what;
    }
}

TEST(ConnectionItem, CredentialsAreStoredEncoded) {
    IConnectionItemPtr a = TConnectionsList::NewItem();
    a->SetUserName("SYSDBA");
    a->SetPassword("m\xC3\xBCller!");
    a->SetRole("RDB$ADMIN");
    EXPECT_EQ(a->GetUserName(), "SYSDBA");
    EXPECT_EQ(a->GetPassword(), "m\xC3\xBCller!");
    EXPECT_EQ(a->GetRole(), "RDB$ADMIN");
    EXPECT_EQ(a->GetAccessTokenB().find("ller"), std::string::npos);

    // The stored forms travel unchanged and decode on the other side.
    IConnectionItemPtr b = TConnectionsList::NewItem();
    b->SetAccessTokenA(a->GetAccessTokenA());
    b->SetAccessTokenB(a->GetAccessTokenB());
    b->SetAccessTokenC(a->GetAccessTokenC());
    EXPECT_EQ(b->GetUserName(), "SYSDBA");
    EXPECT_EQ(b->GetPassword(), "m\xC3\xBCller!");
    EXPECT_EQ(b->GetRole(), "RDB$ADMIN");
}

TEST(ConnectionItem, RestPeriodChangesMarkTheItemButNotTheList) {
    Counting counting;
    IConnectionItemPtr item = counting.list.AddItem();
    item->SetChangedProperties(0);
    counting.notified = 0;

    IRestingTime_ItemPtr period = item->GetRestingPeriods().AddItem();
    EXPECT_EQ(item->GetChangedProperties(), ChangedBit(ciRestPeriods));
    item->SetChangedProperties(0);
    period->SetDays(3);
    EXPECT_EQ(item->GetChangedProperties(), ChangedBit(ciRestPeriods));
    EXPECT_EQ(counting.notified, 0);

    item->BeginLoad();
    item->GetRestingPeriods().Clear();
    item->EndLoad();
    EXPECT_EQ(item->GetChangedProperties(), 0u);
}

TEST(ConnectionsList, Lookup) {
    TConnectionsList list;
    IConnectionItemPtr a = list.AddItem();
    a->SetGUID(kGuid);
    a->SetDatabaseFileName("/daten/M\xC3\xBCller.fdb");
    IConnectionItemPtr b = list.AddItem();
    b->SetDatabaseFileName("/daten/other.fdb");

    struct Case {
        std::string text;
        int index;
    };
    const Case cases[] = {
        {"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", 0},
        {"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", -1},  // a key text matches exactly
        {"/DATEN/M\xC3\x9CLLER.FDB", 0},                 // a file name regardless of case
        {"/daten/OTHER.fdb", 1},
        {"daten/other.fdb", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(list.IndexOfConnection(c.text), c.index) << c.text;

    EXPECT_EQ(list.IndexOfConnection(b->GetGUID()), 1);
    EXPECT_EQ(list.ItemByGUID(std::string("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}")), a);
    EXPECT_EQ(list.ItemByGUID(NewGuid()), nullptr);
    EXPECT_THROW(list.ItemByGUID(std::string("no guid")), EConvertError);
    EXPECT_EQ(list.ItemByDatabaseName("/DATEN/OTHER.FDB"), b);
    try {
        list.ItemByDatabaseName("/x.fdb");
        FAIL() << "no exception";
    } catch (const EVexaMailService& e) {
        EXPECT_STREQ(e.what(), "No registration found for the database \"/x.fdb\"!");
    }
    EXPECT_EQ(list.NextConnectionKey(), "Connection2");
}

TEST(ConnectionsList, DeleteConnectionRecordsKeysAndDetaches) {
    Counting counting;
    IConnectionItemPtr a = counting.list.AddItem();
    IConnectionItemPtr b = counting.list.AddItem();
    counting.notified = 0;

    counting.list.DeleteConnection(-1);
    EXPECT_THROW(counting.list.DeleteConnection(2), EArgumentOutOfRangeException);
    EXPECT_EQ(counting.list.Count(), 2);
    EXPECT_TRUE(counting.list.DeletedConnections().empty());
    EXPECT_EQ(counting.notified, 0);

    counting.list.DeleteConnection(0);
    EXPECT_EQ(counting.notified, 1);
    EXPECT_EQ(counting.list.DeletedConnections(),
              TConnectionsList::TDeletedConnectionKeys{a->GetConnectionKey()});
    EXPECT_EQ(a->GetList(), nullptr);
    EXPECT_EQ(a->GetIndex(), -1);
    EXPECT_EQ(b->GetIndex(), 0);

    // A deleted item's changes reach the list no more; deleting it again does nothing.
    a->SetServerName("elsewhere");
    counting.list.DeleteConnection(a);
    EXPECT_EQ(counting.notified, 1);
    counting.list.DeleteConnection(b);
    EXPECT_EQ(counting.list.DeletedConnections().size(), 2u);
    EXPECT_EQ(counting.list.Count(), 0);
}

TEST(ConnectionsList, MembershipMovesAndSurvivesTheList) {
    Counting first, second;
    IConnectionItemPtr item = first.list.AddItem();
    EXPECT_EQ(item->GetList(), &first.list);
    first.notified = second.notified = 0;

    item->SetList(&second.list);
    EXPECT_EQ(first.list.Count(), 0);
    EXPECT_EQ(second.list.Count(), 1);
    EXPECT_EQ(first.notified, 1);
    EXPECT_EQ(second.notified, 1);

    first.list.Insert(0, item);  // the generic insert moves it back
    EXPECT_EQ(item->GetList(), &first.list);
    EXPECT_EQ(second.list.Count(), 0);

    item->SetList(nullptr);
    EXPECT_EQ(first.list.Count(), 0);
    EXPECT_EQ(item->GetIndex(), -1);

    auto dying = std::make_unique<TConnectionsList>();
    IConnectionItemPtr survivor = dying->AddItem();
    dying.reset();
    EXPECT_EQ(survivor->GetList(), nullptr);
    survivor->SetLockCount(2);  // must not reach the destroyed list
    EXPECT_EQ(survivor->GetIndex(), -1);
}

TEST(MailServiceExceptions, HierarchyAndNotImplemented) {
    try {
        EVexaMailServiceFunctionNotImplemented::RaiseIt();
    } catch (const EVexaMailService& e) {
        EXPECT_NE(dynamic_cast<const EVexaMailServiceFunctionNotImplemented*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "This function is not implemented yet!");
    }
    EXPECT_THROW(EVexaMailServiceClientException::RaiseException("x %d", {1}), EVexaServicesException);
    try {
        EVexaMailServiceServiceException::RaiseException("Fehler %s", {"A"});
    } catch (const EVexaMailServiceServiceException& e) {
        EXPECT_STREQ(e.what(), "Fehler A");
    }
}

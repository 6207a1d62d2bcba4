// The settings branch is read once and shared while the registry is unchanged: every
// load and every worker's look at its connection still shows what is stored now, also
// what another process wrote in place, and never what a transaction wrote and undid.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/StoredSettings.h"
#include "tests/mailservice/settings/common/SettingsTestUtil.h"
#include "tests/support/Sandbox.h"

using namespace vexa;

namespace {

// What a settings object and a worker's look show of the connection's first period.
struct Seen {
    int objectDays;
    int workerDays;
    bool operator==(const Seen&) const = default;
};

Seen seen(const TGUID& aGUID) {
    auto settings = MailService_Common_Settings(true);
    const auto item = settings->GetConnections().ItemByGUID(aGUID);
    const auto worker = MailService_Connection_Settings(aGUID);
    if (!item || !worker) return {-1, -1};
    return {item->GetRestingPeriods()[0]->GetDays(), worker->GetRestingPeriods()[0]->GetDays()};
}

}  // namespace

TEST(SharedSettingsRead, EveryReadShowsTheRegistryAsItIsNow) {
    test::Sandbox sandbox;
    TGUID guid{};
    {
        auto settings = MailService_Common_Settings(false);
        auto item = settings->GetConnections().AddItem();
        item->SetDatabaseFileName("/var/lib/vexa/a.fdb");
        for (int i = 0; i < 12; ++i) item->GetRestingPeriods().AddItem()->SetDays(1);
        guid = item->GetGUID();
    }
    const std::string period = test::kConnectionsKey + "\\" + GuidToString(guid) + "\\RestPeriods\\RestPeriod0";
    EXPECT_EQ(seen(guid), (Seen{1, 1}));
    EXPECT_EQ(ReadStoredSettings(), ReadStoredSettings()) << "unchanged: one read shared";

    // Another process edits a period in place, as an administrator's tool does.
    test::ForkedChild other([&] { test::openMachineKey(period).WriteInteger("Days", 2); });
    ASSERT_EQ(other.wait(), 0);
    EXPECT_EQ(seen(guid), (Seen{2, 2}));

    // Another thread of this process.
    std::thread([&] { test::openMachineKey(period).WriteInteger("Days", 3); }).join();
    EXPECT_EQ(seen(guid), (Seen{3, 3}));

    // A transaction's writes are seen inside it and gone after it was undone.
    try {
        MailService_Common_Settings_Transaction([&] {
            test::openMachineKey(period).WriteInteger("Days", 4);
            EXPECT_EQ(seen(guid), (Seen{4, 4}));
            throw std::runtime_error("undo");
        });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(seen(guid), (Seen{3, 3}));

    // The connection deleted by another process is gone for both.
    test::ForkedChild deleter([&] {
        platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
        if (!reg.DeleteKey(test::kConnectionsKey + "\\" + GuidToString(guid))) throw std::runtime_error("delete");
    });
    ASSERT_EQ(deleter.wait(), 0);
    EXPECT_EQ(seen(guid), (Seen{-1, -1}));
    EXPECT_EQ(MailService_Connection_Settings(guid), nullptr);
}

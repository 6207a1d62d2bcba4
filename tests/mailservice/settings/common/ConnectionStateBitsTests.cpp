#include "mailservice/settings/ConnectionStateBits.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/settings/common/SettingsTestUtil.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using namespace vexa::test;

namespace {

TGUID addConnection(std::int64_t aState) {
    auto settings = MailService_Common_Settings(false);
    auto item = settings->GetConnections().AddItem();
    item->SetDatabaseFileName("db.fdb");
    item->SetState(aState);
    return item->GetGUID();
}

std::int64_t stateOf(const TGUID& aGUID) {
    auto item = MailService_Common_Settings(true)->GetConnections().ItemByGUID(aGUID);
    return item ? item->GetState() : -1;
}

}  // namespace

// Writers of two processes and several threads each set and clear their own bit at the
// same time: no bit of another writer is lost or brought back.
TEST(ConnectionStateBits, WritersOfSeveralProcessesAndThreadsKeepEachOthersBits) {
    Sandbox sandbox;
    const TGUID guid = addConnection(0x100000);
    auto toggle = [&](int aFirstBit) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, bit = std::int64_t{1} << (aFirstBit + t)] {
                for (int i = 0; i < 50; ++i) {
                    ChangeConnectionStateBits(guid, bit, true);
                    ChangeConnectionStateBits(guid, bit, false);
                }
                ChangeConnectionStateBits(guid, bit, true);
            });
        for (auto& thread : threads) thread.join();
    };
    ForkedChild child([&] { toggle(4); });
    toggle(0);
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(stateOf(guid), 0x1000FF);

    ChangeConnectionStateBits(guid, 0xF0, false);
    EXPECT_EQ(stateOf(guid), 0x10000F);
}

TEST(ConnectionStateBits, AMissingValueIsWrittenAndADeletedConnectionStaysDeleted) {
    Sandbox sandbox;
    const TGUID guid = addConnection(0);
    const std::string key = kConnectionsKey + "\\" + GuidToString(guid);
    ASSERT_TRUE(openMachineKey(key).DeleteValue("State"));
    ChangeConnectionStateBits(guid, 0x20000, true);
    EXPECT_EQ(stateOf(guid), 0x20000);

    {
        auto settings = MailService_Common_Settings(false);
        settings->GetConnections().DeleteConnection(settings->GetConnections().ItemByGUID(guid));
    }
    ChangeConnectionStateBits(guid, 0x20000, false);
    EXPECT_FALSE(machineKeyExists(key));
}

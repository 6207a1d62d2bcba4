// A save rewrites a connection's resting periods only when they differ from the stored
// ones: a command that hands the same list again, and every other connection, keep
// their keys as they are.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/settings/common/SettingsTestUtil.h"
#include "tests/support/Sandbox.h"

using namespace vexa;

namespace {

std::string periodsKey(const TGUID& aGUID) {
    return test::kConnectionsKey + "\\" + GuidToString(aGUID) + "\\RestPeriods";
}

// A value no save writes: it survives only while the "RestPeriods" key is not rewritten.
void mark(const TGUID& aGUID) { test::openMachineKey(periodsKey(aGUID)).WriteInteger("Marker", 1); }

bool marked(const TGUID& aGUID) {
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    return reg.OpenKeyReadOnly(periodsKey(aGUID)) && reg.ValueExists("Marker");
}

}  // namespace

TEST(RestPeriodsSave, OnlyPeriodsThatDifferAreWritten) {
    test::Sandbox sandbox;
    TGUID first{}, second{};
    {
        auto settings = MailService_Common_Settings(false);
        for (TGUID* guid : {&first, &second}) {
            auto item = settings->GetConnections().AddItem();
            for (int i = 0; i < 3; ++i) item->GetRestingPeriods().AddItem()->SetDays(static_cast<std::uint8_t>(i + 1));
            *guid = item->GetGUID();
        }
    }
    mark(first);
    mark(second);

    // The same list assigned again (as 15114 does): marked as changed, equal to the stored.
    {
        auto settings = MailService_Common_Settings(false);
        auto item = settings->GetConnections().ItemByGUID(first);
        TRestingTime_List same;
        same.Assign(item->GetRestingPeriods());
        item->GetRestingPeriods().Assign(same);
        ASSERT_TRUE(item->GetChangedProperties() & ChangedBit(ciRestPeriods));
        settings->Save();
    }
    EXPECT_TRUE(marked(first)) << "equal periods were rewritten";
    EXPECT_TRUE(marked(second));

    // One period changed: only that connection's periods are written.
    {
        auto settings = MailService_Common_Settings(false);
        settings->GetConnections().ItemByGUID(first)->GetRestingPeriods()[1]->SetDays(64);
    }
    EXPECT_FALSE(marked(first));
    EXPECT_TRUE(marked(second)) << "another connection's periods were rewritten";
    auto settings = MailService_Common_Settings(true);
    EXPECT_EQ(settings->GetConnections().ItemByGUID(first)->GetRestingPeriods()[1]->GetDays(), 64);
    EXPECT_EQ(settings->GetConnections().ItemByGUID(second)->GetRestingPeriods().Count(), 3);
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "framework/registration/CommonSettingsFactory.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "tests/framework/registration/RegistryEntries.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace {

using namespace vexa;
using namespace vexa::test;

// A service process registers, versions and unregisters entries one after the other
// while this process reads the list as the guardian does: every entry it sees must be
// whole (no value missing, every value belonging to the same registration).
TEST(RegistrationProcesses, ReaderNeverSeesHalfAnEntryWhileAServiceRegisters) {
    Sandbox sandbox;
    ChildProcess child({VEXA_TEST_REGISTRANT_PROGRAM, "churn", "90"}, (sandbox.root() / "child.log").string());

    int polls = 0;
    int entriesSeen = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.running() && std::chrono::steady_clock::now() < limit) {
        ++polls;
        for (auto settings : {GuardianServices_Common_Settings(true),
                              TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(true)}) {
            auto items = settings->GetServiceItems();
            for (int i = 0; i < items->Count(); ++i) {
                auto item = items->GetItem(i);
                const int n = item->GetServiceGUID().D4[7];
                SCOPED_TRACE(GuidToString(item->GetServiceGUID()));
                ++entriesSeen;
                auto internal = std::dynamic_pointer_cast<IVEXAServices_ServiceItemInternal>(item);
                ASSERT_TRUE(internal->GetChangedProperties().Empty()) << internal->GetChangedProperties().Bits();
                ASSERT_EQ(item->GetServiceName(), "Churn " + std::to_string(n));
                ASSERT_EQ(item->GetProperties(), n);
                ASSERT_EQ(item->GetState(), 1);
                if (settings->GetBuild() == TRegistrationListBuild::Services) {
                    ASSERT_TRUE(item->GetServiceVersion() == "N/A" || item->GetServiceVersion() == "7.3.2.41")
                        << item->GetServiceVersion();
                }
            }
        }
    }
    ASSERT_EQ(child.wait(std::chrono::seconds(30)), 0) << readFile(sandbox.root() / "child.log");
    EXPECT_GT(polls, 5);
    EXPECT_GT(entriesSeen, 0);
    // Entries 0..89: every third one (n % 3 == 2) was removed again.
    auto items = GuardianServices_Common_Settings(true)->GetServiceItems();
    EXPECT_EQ(items->Count(), 60);
}

// What one program writes the other reads: the services' build here, the guardian's
// build in the other process, and the other way round.
TEST(RegistrationProcesses, BothProgramsReadEachOthersEntries) {
    Sandbox sandbox;
    const std::string guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    TVEXA_Services_ServiceHelper::RegisterServiceInGuardian("VEXA_MailService", guid, 1, 3);
    auto dump = runCommand({VEXA_TEST_REGISTRANT_PROGRAM, "dump"}, std::chrono::seconds(30));
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    EXPECT_EQ(dump.output, guid + "|VEXA_MailService|1|3\n");

    {
        auto settings = GuardianServices_Common_Settings(false);
        auto items = settings->GetServiceItems();
        items->GetItem(0)->SetState(0);  // DISABLE
        settings->Save();
    }
    auto reg = runCommand({VEXA_TEST_REGISTRANT_PROGRAM, "register", "Mail-Service neu", guid, "1", "2"},
                          std::chrono::seconds(30));
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    auto item = TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(true)->GetServiceItems()->First();
    EXPECT_EQ(item->GetServiceName(), "Mail-Service neu");
    EXPECT_EQ(item->GetProperties(), 2);
    EXPECT_EQ(item->GetState(), 0) << "the guardian's state survives a service's registration";
    EXPECT_EQ(item->GetServiceVersion(), "7.3.2.41");
}

}  // namespace

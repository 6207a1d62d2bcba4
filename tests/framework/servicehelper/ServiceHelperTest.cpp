#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framework/core/Guid.h"
#include "framework/crypto/PasswordTools.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "framework/servicehelper/GuardianServiceHelper.h"
#include "framework/servicehelper/ServiceHelper.h"
#include "platform/registry/Hive.h"
#include "platform/service/ServiceManager.h"
#include "tests/framework/registration/RegistryEntries.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Sandbox.h"

namespace {

using namespace vexa;
using namespace vexa::test;
using platform::Registry;
using platform::RegType;
using platform::RegValue;
using Values = std::map<std::string, RegValue>;
using Helper = TVEXA_Services_ServiceHelper;

const std::string kGuid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

Values eventSourceValues(const std::string& app) {
    Values values;
    Registry reg(platform::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(Helper::EventSourceKey(app))) return values;
    for (const auto& name : reg.GetValueNames()) values[name] = *reg.GetData(name);
    return values;
}

TEST(ServiceHelper, SetEventSourceWritesTheValuesItIsGiven) {
    struct Case {
        const char* messageFile;
        int categories;
        Values expected;
    };
    const std::vector<Case> cases = {
        {"%SystemRoot%\\msg.dll", 2,
         {{"EventMessageFile", text("%SystemRoot%\\msg.dll", RegType::ExpandString)},
          {"CategoryCount", dword(2)},
          {"TypesSupported", dword(31)}}},
        {"/opt/vexa/msg.so", 0, {{"EventMessageFile", text("/opt/vexa/msg.so")}, {"TypesSupported", dword(31)}}},
        {"", -1, {{"TypesSupported", dword(31)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messageFile);
        Sandbox sandbox;
        Helper::SetEventSource("App", c.messageFile, c.categories, 31);
        EXPECT_EQ(eventSourceValues("App"), c.expected);
    }

    Sandbox sandbox;
    platform::Service service("VEXA_MailService");
    Helper::SetEventSource(service, "");
    EXPECT_EQ(eventSourceValues("VEXA_MailService"), (Values{{"TypesSupported", dword(7)}}));
    TGuardian_ServiceHelper::SetEventSource(service);
    EXPECT_EQ(eventSourceValues("VEXA_MailService"),
              (Values{{"TypesSupported", dword(7)}, {"CategoryCount", dword(1)}}));
    Helper::DeleteEventSource(service);
    EXPECT_FALSE(Registry(platform::HKEY_LOCAL_MACHINE).KeyExists(Helper::EventSourceKey("VEXA_MailService")));
    EXPECT_NO_THROW(Helper::DeleteEventSource(service));
}

TEST(ServiceHelper, EventSourceWithoutAWritableRegistryRaisesOnlyInTheServicesBuild) {
    Sandbox sandbox;
    // A registry folder below a plain file cannot be created, whoever runs the test.
    writeFile(sandbox.root() / "plain", "x");
    ::setenv("VEXA_REGISTRY_DIR", (sandbox.root() / "plain" / "registry").c_str(), 1);
    platform::Service service("Svc");
    try {
        Helper::SetEventSource(service, "");
        FAIL() << "no exception";
    } catch (const EVEXA_ServicesHelperException& e) {
        EXPECT_STREQ(e.what(), "Error updating the registry. Administrative rights needed.");
    }
    EXPECT_NO_THROW(TGuardian_ServiceHelper::SetEventSource(service));
}

TEST(ServiceHelper, SetDescriptionGoesToTheServiceRecord) {
    Sandbox sandbox;
    auto manager = platform::OpenServiceManager();
    platform::ServiceConfig config;
    config.binaryPath = VEXA_TEST_REGISTRANT_PROGRAM;
    manager->Install("VEXA_MailService", config);
    Helper::SetDescription(platform::Service("VEXA_MailService"), "VEXA Mail-Service für den Versand");
    EXPECT_EQ(manager->QueryConfig("VEXA_MailService")->description, "VEXA Mail-Service für den Versand");
    EXPECT_NO_THROW(Helper::SetDescription(platform::Service("NoSuchService"), "x"));
    EXPECT_NO_THROW(TGuardian_ServiceHelper::SetDescription(platform::Service("NoSuchService"), "x"));
}

TEST(ServiceHelper, RegistrationKeepsTheGuardiansStateAndFollowsNameChanges) {
    Sandbox sandbox;
    Helper::RegisterServiceInGuardian("VEXA_MailService", kGuid, 1, 3);
    {
        auto settings = GuardianServices_Common_Settings(false);
        settings->GetServiceItems()->First()->SetState(0);
        settings->Save();
    }
    Helper::RegisterServiceInGuardian("VEXA_MailService2", kGuid, 1, 1);
    auto values = entryValues(kGuid);
    EXPECT_EQ(values["State"], dword(0));
    EXPECT_EQ(values["Properties"], dword(1));
    EXPECT_EQ(values["ServiceName"], text("VEXA_MailService2"));
    EXPECT_EQ(values["ServiceToken"], text(TPasswordTools::StoredSecretEncoder()->Encode("VEXA_MailService2")));

    EXPECT_THROW(Helper::RegisterServiceInGuardian("X", "6B29FC40-CA47-1067-B31D-00DD010662DA", 1, 0), EConvertError);

    // This test program has no version block.
    Helper::UpdateServiceVersionInGuardian(kGuid);
    EXPECT_EQ(entryValues(kGuid)["ServiceVersion"], text("N/A"));
    const std::string unknown = "{00000000-1111-2222-3333-444444444444}";
    Helper::UpdateServiceVersionInGuardian(unknown);
    EXPECT_FALSE(entryExists(unknown));

    Helper::UnregisterServiceFromGuardian(kGuid);
    EXPECT_FALSE(entryExists(kGuid));
    EXPECT_NO_THROW(Helper::UnregisterServiceFromGuardian(kGuid));
}

// The service program stores its own file version however it was started: through a
// relative path and through PATH.
TEST(ServiceHelper, RegisteredVersionComesFromTheRunningProgramFile) {
    const std::filesystem::path program = VEXA_TEST_REGISTRANT_PROGRAM;
    const std::string dir = program.parent_path().string();
    const std::string name = program.filename().string();
    const std::vector<std::string> starts = {
        "cd '" + dir + "' && ./" + name,
        "cd / && PATH='" + dir + "':\"$PATH\" " + name,
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start);
        Sandbox sandbox;
        auto r = runCommand({"/bin/sh", "-c", start + " register VEXA_MailService '" + kGuid + "' 1 3"},
                            std::chrono::seconds(30));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Values expected = {{"", text(kGuid)},
                                 {"ServiceToken", text(TPasswordTools::StoredSecretEncoder()->Encode("VEXA_MailService"))},
                                 {"ServiceName", text("VEXA_MailService")},
                                 {"State", dword(1)},
                                 {"Properties", dword(3)},
                                 {"ServiceVersion", text("7.3.2.41")}};
        EXPECT_EQ(entryValues(kGuid), expected);
    }
}

TEST(ServiceHelper, RegistrationFollowsTheRemoteMachineSwitch) {
    Sandbox sandbox;
    auto absent = runCommand({VEXA_TEST_REGISTRANT_PROGRAM, "register", "Svc", kGuid, "1", "0", "/REMOTE_MACHINE",
                               "SRV9"},
                              std::chrono::seconds(30));
    EXPECT_NE(absent.exitCode, 0) << "an unknown machine fails";
    EXPECT_NE(absent.output.find("SRV9"), std::string::npos) << absent.output;
    EXPECT_FALSE(Registry(platform::HKEY_LOCAL_MACHINE).KeyExists(kMonitoredServices));

    std::filesystem::create_directories(sandbox.registryDir() / "remote" / "SRV9");
    platform::Hive::open((sandbox.registryDir() / "remote" / "SRV9" / "machine.db").string(), true);
    auto r = runCommand({VEXA_TEST_REGISTRANT_PROGRAM, "register", "Svc", kGuid, "1", "0", "/REMOTE_MACHINE", "SRV9"},
                        std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(entryValues(kGuid, Registry::connect("SRV9"))["ServiceVersion"], text("7.3.2.41"));
    EXPECT_FALSE(entryExists(kGuid));
}

}  // namespace

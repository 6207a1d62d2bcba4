#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "framework/crypto/PasswordTools.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "platform/registry/Hive.h"
#include "platform/service/ProgramArgs.h"
#include "platform/service/ServiceManager.h"
#include "tests/framework/registration/RegistryEntries.h"
#include "tests/support/Sandbox.h"

namespace {

using namespace vexa;
using namespace vexa::test;
using platform::Registry;
using platform::RegType;
using platform::RegValue;
using Values = std::map<std::string, RegValue>;
using CP = TVEXAServices_ServiceItem_ChangedProperty;

const std::string kGuid = "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}";
const std::string kOther = "{A1B2C3D4-0000-4000-8000-00000000BEEF}";

std::string tokenOf(const std::string& name) { return TPasswordTools::StoredSecretEncoder()->Encode(name); }

IVEXAServices_Common_SettingsPtr writable() {
    return TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(false);
}

IVEXAServices_ServiceItemPtr addItem(IVEXAServices_Common_Settings& settings, const std::string& guid,
                                     const std::string& name, int state, int properties) {
    auto item = settings.GetServiceItems()->NewItem();
    item->SetServiceGUID(StringToGuid(guid));
    item->SetServiceName(name);
    item->SetState(state);
    item->SetProperties(properties);
    return item;
}

TVEXAServices_ServiceItem_ChangedProperties flagsOf(const IVEXAServices_ServiceItemPtr& item) {
    return std::dynamic_pointer_cast<IVEXAServices_ServiceItemInternal>(item)->GetChangedProperties();
}

Values fullEntry(const std::string& guid, const std::string& name, int state, int properties,
                 const std::string& version) {
    return {{"", text(guid)},
            {"ServiceToken", text(tokenOf(name))},
            {"ServiceName", text(name)},
            {"State", dword(state)},
            {"Properties", dword(properties)},
            {"ServiceVersion", text(version)}};
}

void writeValues(const std::string& keyName, const Values& values) {
    Registry reg = openEntry(keyName);
    for (const auto& [name, value] : values) reg.PutData(name, value);
}

TEST(RegistrationList, NewEntryHoldsAllSixValuesAndReadsBackInBothBuilds) {
    Sandbox sandbox;
    {
        auto settings = writable();
        auto item = addItem(*settings, "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", "VEXA_MailService", 1, 3);
        settings->Save();
    }
    EXPECT_EQ(entryValues(kGuid), fullEntry(kGuid, "VEXA_MailService", 1, 3, "N/A"));
    EXPECT_NE(tokenOf("VEXA_MailService"), "VEXA_MailService");

    for (auto settings : {TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(true),
                          GuardianServices_Common_Settings(true)}) {
        auto items = settings->GetServiceItems();
        ASSERT_EQ(items->Count(), 1);
        auto item = items->First();
        EXPECT_EQ(GuidToString(item->GetServiceGUID()), kGuid);
        EXPECT_EQ(item->GetServiceName(), "VEXA_MailService");
        EXPECT_EQ(item->GetState(), 1);
        EXPECT_EQ(item->GetProperties(), 3);
        EXPECT_TRUE(flagsOf(item).Empty()) << "a complete entry loads without change flags";
    }
}

// A service saves an entry it did not change after another process changed values of
// it: State survives, every other differing value is put back, equal values stay
// untouched (a token stored as REG_EXPAND_SZ with the same text keeps its type).
TEST(RegistrationList, SaveOfAnUnchangedItemRewritesOnlyMissingOrDifferingValues) {
    struct Case {
        const char* what;
        std::function<void(Registry&)> change;
        Values expectedChanges;  // against the full entry
    };
    const std::vector<Case> cases = {
        {"guardian disabled it", [](Registry& r) { r.WriteInteger("State", 0); }, {{"State", dword(0)}}},
        {"properties differ", [](Registry& r) { r.WriteInteger("Properties", 9); }, {}},
        {"plain name missing", [](Registry& r) { r.DeleteValue("ServiceName"); }, {}},
        {"plain name differs", [](Registry& r) { r.WriteString("ServiceName", "Other"); }, {}},
        {"token differs", [](Registry& r) { r.WriteString("ServiceToken", tokenOf("Other")); }, {}},
        {"version differs", [](Registry& r) { r.WriteString("ServiceVersion", "9.9"); }, {}},
        {"default value lower case", [](Registry& r) { r.WriteString("", "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"); },
         {}},
        {"same token as REG_EXPAND_SZ",
         [](Registry& r) { r.WriteExpandString("ServiceToken", tokenOf("Svc")); },
         {{"ServiceToken", text(tokenOf("Svc"), RegType::ExpandString)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        writeValues(kGuid, fullEntry(kGuid, "Svc", 1, 2, "1.0"));
        auto settings = writable();
        ASSERT_EQ(settings->GetServiceItems()->Count(), 1);
        {
            Registry other = openEntry(kGuid);
            c.change(other);
        }
        settings->Save();
        Values expected = fullEntry(kGuid, "Svc", 1, 2, "1.0");
        for (const auto& [name, value] : c.expectedChanges) expected[name] = value;
        EXPECT_EQ(entryValues(kGuid), expected);
    }
}

TEST(RegistrationList, MissingValuesAreCompletedAndReleaseSaves) {
    Sandbox sandbox;
    writeValues(kGuid, {{"", text(kGuid)}, {"ServiceToken", text(tokenOf("Svc"))}});
    {
        auto settings = writable();
        auto item = settings->GetServiceItems()->First();
        EXPECT_EQ(flagsOf(item), (TVEXAServices_ServiceItem_ChangedProperties{CP::cpState, CP::cpServiceVersion}));
        // no explicit Save: releasing a writable object saves it
    }
    EXPECT_EQ(entryValues(kGuid), fullEntry(kGuid, "Svc", 0, 0, "N/A"));
}

TEST(RegistrationList, DeletedItemsLeaveTheRegistryOnlyFromAWritableObject) {
    Sandbox sandbox;
    writeValues(kGuid, fullEntry(kGuid, "Svc", 1, 2, "1.0"));
    writeValues(kOther, fullEntry(kOther, "Other", 1, 0, "2.0"));
    {
        auto readOnly = TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(true);
        auto items = readOnly->GetServiceItems();
        items->GetItem(items->IndexOfGUID(StringToGuid(kOther)))->SetState(0);
        items->DeleteItem(StringToGuid(kGuid));
        readOnly->Save();
    }
    EXPECT_EQ(entryValues(kGuid), fullEntry(kGuid, "Svc", 1, 2, "1.0"));
    EXPECT_EQ(entryValues(kOther), fullEntry(kOther, "Other", 1, 0, "2.0"));

    auto settings = writable();
    auto items = settings->GetServiceItems();
    items->DeleteItem(StringToGuid(kGuid));
    EXPECT_EQ(items->GetDeletedServices()->ToArray(), std::vector<std::string>{kGuid});
    EXPECT_THROW(items->DeleteItem(5), EArgumentOutOfRangeException);
    items->DeleteItem(-1);  // nothing
    settings->Save();
    EXPECT_FALSE(entryExists(kGuid));
    EXPECT_EQ(entryValues(kOther), fullEntry(kOther, "Other", 1, 0, "2.0"));
    EXPECT_EQ(items->GetDeletedServices()->Count(), 0);
}

// An entry that cannot be read is skipped and logged; the rest of the list loads, and
// neither a save nor a service registering under that GUID changes the entry.
TEST(RegistrationList, MalformedEntryIsSkippedLoggedAndNeverRewritten) {
    struct Case {
        const char* what;
        std::string keyName;
        Values values;
    };
    const std::vector<Case> cases = {
        {"default value no GUID", kOther, {{"", text("not a guid")}, {"State", dword(1)}}},
        {"default value of another key", kOther, {{"", text(kGuid)}, {"ServiceToken", text(tokenOf("X"))}}},
        {"no default value, key name no GUID", "MailService", {{"ServiceToken", text(tokenOf("X"))}}},
        {"State as text", kOther, {{"", text(kOther)}, {"State", text("1")}}},
        {"Properties as binary", kOther, {{"", text(kOther)}, {"Properties", {RegType::Binary, {1, 0, 0, 0}}}}},
        {"State of eight bytes", kOther, {{"", text(kOther)}, {"State", {RegType::DWord, {1, 0, 0, 0, 0, 0, 0, 0}}}}},
        {"token as number", kOther, {{"", text(kOther)}, {"ServiceToken", dword(7)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        writeValues(kGuid, fullEntry(kGuid, "Good", 1, 0, "1.0"));
        writeValues(c.keyName, c.values);
        const Values bad = entryValues(c.keyName);
        {
            auto settings = writable();
            auto items = settings->GetServiceItems();
            ASSERT_EQ(items->Count(), 1);
            EXPECT_EQ(items->First()->GetServiceName(), "Good");
            EXPECT_NE(sandbox.eventLog().find(c.keyName), std::string::npos) << sandbox.eventLog();
            if (IsGUIDText(c.keyName)) addItem(*settings, c.keyName, "Intruder", 1, 1);
            settings->Save();
        }
        EXPECT_EQ(entryValues(c.keyName), bad);
        EXPECT_EQ(entryValues(kGuid), fullEntry(kGuid, "Good", 1, 0, "1.0"));
        EXPECT_EQ(GuardianServices_Common_Settings(true)->GetServiceItems()->Count(), 1);
    }
}

TEST(RegistrationList, EntryWithoutDefaultValueTakesItsGuidFromTheKeyName) {
    Sandbox sandbox;
    Values values = fullEntry(kGuid, "Svc", 1, 2, "1.0");
    values.erase("");
    writeValues("{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", values);
    {
        auto settings = writable();
        auto item = settings->GetServiceItems()->First();
        EXPECT_EQ(GuidToString(item->GetServiceGUID()), kGuid);
        EXPECT_EQ(flagsOf(item), TVEXAServices_ServiceItem_ChangedProperties{CP::cpServiceGUID});
    }
    EXPECT_EQ(entryValues(kGuid), fullEntry(kGuid, "Svc", 1, 2, "1.0"));
    Registry reg(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kMonitoredServices));
    EXPECT_EQ(reg.GetKeyNames().size(), 1u) << "no second entry under the all-zero GUID";
}

TEST(RegistrationList, RemoteMachineIsUsedWhenPresentAndRaisesWhenAbsent) {
    Sandbox sandbox;
    const auto remoteHive = sandbox.registryDir() / "remote" / "SRV1" / "machine.db";
    std::filesystem::create_directories(remoteHive.parent_path());
    platform::Hive::open(remoteHive.string(), true);
    {
        Registry remote = Registry::connect("SRV1");
        ASSERT_TRUE(remote.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\RemoteSvc", true));
        remote.WriteString("ImagePath", "\"/opt/remote svc/bin\"");
    }

    struct ResetArgs {
        ~ResetArgs() { platform::ProgramArgs::Set(std::vector<std::string>{}); }
    } resetArgs;
    platform::ProgramArgs::Set({"/REMOTE_MACHINE:srv1"});
    {
        auto settings = writable();
        EXPECT_EQ(settings->GetMachineName(), "srv1");
        auto item = addItem(*settings, kGuid, "RemoteSvc", 1, 0);
        EXPECT_EQ(item->GetImagePath(), "/opt/remote svc/bin");
        settings->Save();
    }
    EXPECT_EQ(entryValues(kGuid, Registry::connect("SRV1")), fullEntry(kGuid, "RemoteSvc", 1, 0, "N/A"));
    EXPECT_FALSE(entryExists(kGuid)) << "the local list stays untouched";
    // The guardian's build knows no machine.
    EXPECT_EQ(GuardianServices_Common_Settings(true)->GetServiceItems()->Count(), 0);

    platform::ProgramArgs::Set({"/REMOTE_MACHINE:SRV2"});
    EXPECT_THROW(writable(), platform::ERegistryException);
    EXPECT_THROW(TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings("NOSUCH", true),
                 platform::ERegistryException);
    Registry local(platform::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(local.KeyExists(kMonitoredServices)) << "no fallback to the local registry";
}

// The guardian's build keeps no ServiceVersion: it neither reads nor writes it, and it
// reports the version of the service's program file instead.
TEST(RegistrationList, GuardianBuildTakesTheVersionFromTheProgramFile) {
    Sandbox sandbox;
    auto manager = platform::OpenServiceManager();
    platform::ServiceConfig config;
    config.binaryPath = std::string("\"") + VEXA_TEST_REGISTRANT_PROGRAM + "\"";
    config.description = "Ein Testdienst";
    manager->Install("RegSvc", config);
    config.binaryPath = "/nonexistent/program";
    manager->Install("GoneSvc", config);

    {
        auto settings = GuardianServices_Common_Settings(false);
        auto item = addItem(*settings, kGuid, "RegSvc", 1, 2);
        EXPECT_EQ(flagsOf(item), (TVEXAServices_ServiceItem_ChangedProperties{CP::cpServiceGUID, CP::cpServiceName,
                                                                             CP::cpState, CP::cpProperties}));
        item->SetServiceVersion("1.2.3.4");  // not kept by this build
        EXPECT_EQ(item->GetImagePath(), VEXA_TEST_REGISTRANT_PROGRAM);
        EXPECT_EQ(item->GetServiceVersion(), "7.3.2.41");
        EXPECT_EQ(item->GetDescription(), "Ein Testdienst");
        auto gone = addItem(*settings, kOther, "GoneSvc", 1, 0);
        EXPECT_EQ(gone->GetServiceVersion(), "N/A");
        gone->SetServiceName("UnknownSvc");
        EXPECT_EQ(gone->GetImagePath(), "");
        EXPECT_EQ(gone->GetServiceVersion(), "N/A");
        EXPECT_EQ(gone->GetDescription(), "");
        settings->Save();
    }
    Values expected = fullEntry(kGuid, "RegSvc", 1, 2, "");
    expected.erase("ServiceVersion");
    EXPECT_EQ(entryValues(kGuid), expected);

    // The services' build reads the same entry, completes its version, and answers
    // "N/A" where the guardian's build answers "".
    auto settings = writable();
    auto items = settings->GetServiceItems();
    auto item = items->GetItem(items->IndexOfGUID(StringToGuid(kGuid)));
    EXPECT_EQ(item->GetServiceName(), "RegSvc");
    EXPECT_EQ(item->GetServiceVersion(), "N/A");
    EXPECT_EQ(item->GetImagePath(), VEXA_TEST_REGISTRANT_PROGRAM);
    EXPECT_EQ(items->GetItem(items->IndexOfGUID(StringToGuid(kOther)))->GetImagePath(), "N/A");
    settings->Save();
    EXPECT_EQ(entryValues(kGuid), fullEntry(kGuid, "RegSvc", 1, 2, "N/A"));
}

TEST(RegistrationList, ListNotificationsResetStateAndReportChanges) {
    Sandbox sandbox;
    auto settings = GuardianServices_Common_Settings(true);
    auto items = settings->GetServiceItems();
    int changes = 0;
    items->SetOnChanged([&](IVEXAServices_ServiceItems& sender) {
        EXPECT_EQ(&sender, items.get());
        ++changes;
    });
    auto item = addItem(*settings, kGuid, "Svc", 1, 0);
    const int afterAdd = changes;
    EXPECT_GE(afterAdd, 4);
    item->SetState(1);  // unchanged: nothing
    EXPECT_EQ(changes, afterAdd);
    EXPECT_EQ(items->Extract(item), item);
    EXPECT_EQ(item->GetState(), 1) << "extracting is no removal";
    items->Add(item);
    EXPECT_EQ(item->GetState(), 0) << "an added item starts disabled";
    item->SetState(1);
    items->Remove(item);
    EXPECT_EQ(item->GetState(), 0);
}

}  // namespace

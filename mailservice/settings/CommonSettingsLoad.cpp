// Loading of the mail service's settings from the registry.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/Exception.h"
#include "framework/core/Guid.h"
#include "framework/registry/RegistryHelper.h"
#include "mailservice/settings/ConnectionKeyWarnings.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistrySnapshot.h"

namespace vexa {

using namespace mailsettings;
using platform::Registry;
using platform::RegType;

namespace {

std::string connectionPath(const std::string& aKeyName) { return kConnectionsKey + "\\" + aKeyName; }

// A new item holding the stored values, with the change bits of a loaded connection:
// a value found in the registry agrees with it, a missing one is written by the save.
IConnectionItemPtr makeItem(const TStoredConnection& s) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    const TConnectionItemChangedProperties found = AssignStoredToItem(*item, s);

    TConnectionItemChangedProperties bits = item->GetChangedProperties();
    bits &= ~found;
    // The GUID came from the key name: the default value is to be written.
    if (s.GUIDFromKeyName)
        bits |= ChangedBit(ciGUID);
    else
        bits &= ~ChangedBit(ciGUID);
    // Periods agree with the registry when their key is there (skipped ones included).
    if (s.HasRestPeriodsKey)
        bits &= ~ChangedBit(ciRestPeriods);
    else
        bits |= ChangedBit(ciRestPeriods);
    item->SetChangedProperties(bits);
    return item;
}

}  // namespace

void TMailService_Common_Settings::Load() {
    std::optional<platform::RegistrySnapshot> stored;
    {
        std::lock_guard guard(CommonSettingsLock());
        RenameOldConnectionKeys();
        // The whole branch in one read: a save of another process is seen whole or not
        // at all, and a load costs one read whatever the number of connections.
        Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
        stored = platform::RegistrySnapshot::Read(reg, kMainKey);
    }
    if (stored) {
        if (stored->OpenKeyReadOnly(kCommonKey)) LoadCommon(*stored);
        // Read access is enough to load the connections: a key this process may not
        // write still lists them.
        if (stored->OpenKeyReadOnly(kConnectionsKey)) LoadConnections(*stored);
    }
    FLoadedCommonValues = CurrentCommon();
}

void TMailService_Common_Settings::RenameOldConnectionKeys() {
    std::vector<std::string> oldKeys;
    {
        Registry reader(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
        if (!reader.OpenKeyReadOnly(kConnectionsKey)) return;
        for (const std::string& name : reader.GetKeyNames())
            if (StartsWithRegistryName(name, kOldConnectionKeyPrefix)) oldKeys.push_back(name);
    }
    if (oldKeys.empty()) return;

    // Done by read-only objects too: it only gives the keys the name the save uses.
    for (const std::string& name : oldKeys) {
        try {
            Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
            reg.transaction([&] {
                if (!reg.OpenKeyReadOnly(connectionPath(name))) return;
                const auto target = ReadDefaultText(reg);
                if (!target || target->empty()) return;
                if (!IsGUIDText(*target))
                    throw Exception("its default value '" + *target + "' is no connection GUID");
                if (!reg.OpenKey(kConnectionsKey, false) || !reg.RenameKey(name, *target))
                    throw Exception("it cannot be renamed to '" + *target + "'");
            });
        } catch (const std::exception& e) {
            if (FirstConnectionKeyWarning(name, "rename"))
                LogSettingsEvent(platform::EventType::Warning,
                                 "The connection key '" + name + "' was not renamed: " + e.what());
        }
    }
}

void TMailService_Common_Settings::LoadCommon(platform::RegistrySnapshot& aReg) {
    FLoadedCommon = ReadStoredCommon(aReg, true);
    AssignCommon(FLoadedCommon, cpAllCommonSettings);
    FLoadedMainThreadState = FLoadedCommon.MainThreadState;
    // An unreadable value is kept as it is in the registry: its bit goes too, so a save
    // never replaces what it could not read unless the value is set.
    FChangedProperties &= static_cast<TCommonSettingsChangedProperties>(~FLoadedCommon.Existing);
}

void TMailService_Common_Settings::LoadConnections(platform::RegistrySnapshot& aReg) {
    for (const std::string& keyName : aReg.GetKeyNames()) {
        if (!aReg.OpenKeyReadOnly(connectionPath(keyName))) continue;
        TStoredConnection stored;
        try {
            stored = ReadStoredConnection(aReg, keyName, true);
        } catch (const std::exception& e) {
            FSkippedConnections.insert(platform::foldRegistryName(keyName));
            FUnreadableConnections.push_back({keyName, e.what()});
            if (FirstConnectionKeyWarning(keyName, "read"))
                LogSettingsEvent(platform::EventType::Warning,
                                 "The connection key '" + keyName + "' is unreadable and was skipped: " + e.what());
            continue;
        }
        IConnectionItemPtr item = makeItem(stored);
        FLoadedConnections[platform::foldRegistryName(item->GetConnectionKey())] =
            TLoadedConnection{stored.State, stored, StoredFromItem(*item)};
        FConnections.Add(item);
    }
}

}  // namespace vexa

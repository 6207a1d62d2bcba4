// Loading of the mail service's settings from the registry.
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/NameFolding.h"

namespace vexa {

void TMailService_Common_Settings::Load() {
    // The whole branch as of now, in one read, or the last read while nothing changed.
    FStored = ReadStoredSettings();
    if (FStored->HasCommonKey) {
        FLoadedCommon = FStored->Common;
        AssignCommon(FLoadedCommon, cpAllCommonSettings);
        FLoadedMainThreadState = FLoadedCommon.MainThreadState;
        // An unreadable value is kept as it is in the registry: its bit goes too, so a
        // save never replaces what it could not read unless the value is set.
        FChangedProperties &= static_cast<TCommonSettingsChangedProperties>(~FLoadedCommon.Existing);
    }
    FLoadedCommonValues = CurrentCommon();
    for (const TStoredConnectionKey& key : FStored->Connections) {
        if (key.Connection) continue;
        FSkippedConnections.insert(platform::foldRegistryName(key.KeyName));
        FUnreadableConnections.push_back({key.KeyName, key.Error});
    }
}

void TMailService_Common_Settings::BuildConnections() {
    if (FConnectionsBuilt) return;
    FConnectionsBuilt = true;
    for (const TStoredConnectionKey& key : FStored->Connections) {
        if (!key.Connection) continue;
        IConnectionItemPtr item = ItemFromStored(*key.Connection);
        FLoadedConnections[platform::foldRegistryName(item->GetConnectionKey())] =
            TLoadedConnection{key.Connection->State, *key.Connection, StoredFromItem(*item)};
        FConnections.Add(item);
    }
}

}  // namespace vexa

// The save of an editor that held the settings while other processes worked on them:
// only this object's own changes are written, and none over a change made meanwhile.
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistrySnapshot.h"

namespace vexa {

using namespace mailsettings;
using platform::Registry;
using platform::RegistrySnapshot;

namespace {

// The running bits are merged by the save; another writer changing them is no conflict.
constexpr TCommonSettingsChangedProperties cpRuntimeValues = CommonSettingsBit(cpMainThreadState);

// Changes here conflict with changes there when the same value changed on both sides
// or, for a connection, when its configuration changed there at all: a connection is
// taken whole from one side, never mixed.
bool connectionConflicts(TConnectionItemChangedProperties aHere, TConnectionItemChangedProperties aMeanwhile) {
    return aHere != 0 && (aMeanwhile & (~ciRuntimeValues | aHere)) != 0;
}

}  // namespace

TCommonSettingsSaveConflicts TMailService_Common_Settings::SaveOwnChanges() {
    TCommonSettingsSaveConflicts conflicts;
    if (FReadOnly) return conflicts;
    std::lock_guard guard(CommonSettingsLock());
    BuildConnections();

    const TCommonSettingsChangedProperties commonBefore = FChangedProperties;
    std::vector<IConnectionItemPtr> items(FConnections.begin(), FConnections.end());
    std::vector<TConnectionItemChangedProperties> itemsBefore;
    for (const auto& item : items) itemsBefore.push_back(item->GetChangedProperties());
    auto loaded = FLoadedConnections;
    std::set<std::string> listed;
    for (const auto& item : items) listed.insert(platform::foldRegistryName(item->GetConnectionKey()));

    TStoredCommon commonNow;
    TCommonSettingsChangedProperties commonConflicts = 0;
    // Connections that keep the other process's values: taken into this object once the
    // save went through.
    std::vector<std::pair<IConnectionItemPtr, TStoredConnection>> adopt;

    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
    try {
        reg.transaction([&] {
            TStoredSettingsPtr snapshot = ReadBranchForSave(reg);
            const TStoredCommon stored = snapshot->Common;
            const TCommonSettingsChangedProperties here = DifferingValues(CurrentCommon(), FLoadedCommonValues);
            // Changed there to something else than here: the same change on both sides
            // is no collision.
            const TCommonSettingsChangedProperties meanwhile =
                DifferingValues(stored, FLoadedCommon) & DifferingValues(stored, CurrentCommon());
            commonConflicts = here & meanwhile & static_cast<TCommonSettingsChangedProperties>(~cpRuntimeValues);
            FChangedProperties = here & static_cast<TCommonSettingsChangedProperties>(~commonConflicts);
            SaveCommon(reg, *snapshot);
            // What the key holds now, this save's values included.
            snapshot = ReadBranchForSave(reg);
            commonNow = snapshot->Common;

            bool deletedAny = false;
            for (const std::string& key : FConnections.DeletedConnections()) {
                const std::string folded = platform::foldRegistryName(key);
                const auto it = loaded.find(folded);
                // Added again here (it is saved below), never loaded (not this object's
                // to delete) or unreadable: left alone.
                if (listed.count(folded) || it == loaded.end() || FSkippedConnections.count(folded)) continue;
                const std::string path = kConnectionsKey + "\\" + key;
                if (const TStoredConnectionKey* there = snapshot->FindKey(key)) {
                    // An unreadable key counts as changed there.
                    const bool changedThere =
                        !there->Connection ||
                        (DifferingValues(*there->Connection, it->second.Stored) & ~ciRuntimeValues) != 0;
                    if (changedThere) {
                        conflicts.Connections.push_back(key);
                        continue;
                    }
                    deletedAny = reg.DeleteKey(path) || deletedAny;
                }
                loaded.erase(it);
            }
            if (deletedAny) snapshot = ReadBranchForSave(reg);
            for (std::size_t i = 0; i < items.size(); ++i) {
                IConnectionItem& item = *items[i];
                const std::string key = item.GetConnectionKey();
                const std::string folded = platform::foldRegistryName(key);
                const auto it = loaded.find(folded);
                if (it == loaded.end() || FSkippedConnections.count(folded)) {
                    SaveConnection(reg, *snapshot, item, loaded);  // new here: written whole
                    continue;
                }
                const TStoredConnection mine = StoredFromItem(item);
                const TConnectionItemChangedProperties here = DifferingValues(mine, it->second.Values);
                const std::string path = kConnectionsKey + "\\" + key;
                const TStoredConnectionKey* there = snapshot->FindKey(key);
                if (!there) {
                    // Deleted meanwhile: it stays deleted, this object's changes are dropped.
                    if (here != 0) conflicts.Connections.push_back(key);
                    item.SetChangedProperties(0);
                    it->second.Values = mine;
                    continue;
                }
                if (!there->Connection) {
                    // Made unreadable meanwhile: not this object's to repair.
                    if (here != 0) conflicts.Connections.push_back(key);
                    item.SetChangedProperties(0);
                    it->second.Values = mine;
                    continue;
                }
                const TStoredConnection& now = *there->Connection;
                const TConnectionItemChangedProperties meanwhile =
                    DifferingValues(now, it->second.Stored) & DifferingValues(now, mine);
                if (connectionConflicts(here, meanwhile)) {
                    conflicts.Connections.push_back(key);
                    adopt.emplace_back(items[i], now);
                    continue;
                }
                item.SetChangedProperties(here);
                SaveConnection(reg, *snapshot, item, loaded);
                auto written = RegistrySnapshot::Read(reg, path);
                if (!written) throw platform::ERegistryException::createKeyFailed(path);
                loaded[folded].Stored = ReadStoredConnection(*written, key, false);
            }
        });
    } catch (...) {
        FChangedProperties = commonBefore;
        for (std::size_t i = 0; i < items.size(); ++i) items[i]->SetChangedProperties(itemsBefore[i]);
        throw;
    }

    // Saved: this object now holds what the registry holds where it lost a conflict.
    AssignCommon(commonNow, commonConflicts);
    FLoadedCommon = commonNow;
    FLoadedCommonValues = CurrentCommon();
    FLoadedMainThreadState = commonNow.MainThreadState;
    for (auto& [item, now] : adopt) {
        AssignStoredToItem(*item, now);
        item->SetChangedProperties(0);
        loaded[platform::foldRegistryName(item->GetConnectionKey())] =
            TLoadedConnection{now.State, now, StoredFromItem(*item)};
    }
    // The setters above marked what they took: it agrees with the registry.
    FChangedProperties = 0;
    FConnections.DeletedConnections().clear();
    FLoadedConnections = std::move(loaded);
    conflicts.CommonValues = commonConflicts;
    return conflicts;
}

}  // namespace vexa

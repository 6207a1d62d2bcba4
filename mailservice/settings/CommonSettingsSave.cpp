// Saving of the mail service's settings to the registry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/registry/RegistryHelper.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/Registry.h"

namespace vexa {

using namespace mailsettings;
using platform::Registry;

namespace {

// Running bits: the bits this object changed since it loaded `aLoaded` go onto what
// the registry holds now (aStored: read in the save's write transaction), so a bit
// another writer changed meanwhile survives.
void writeStateBits(Registry& aReg, std::optional<std::int64_t> aStored, const char* aName,
                    std::optional<std::int64_t> aLoaded, std::int64_t aCurrent) {
    std::int64_t value = aCurrent;
    if (aLoaded && aStored) {
        const std::int64_t changed = *aLoaded ^ aCurrent;
        value = (*aStored & ~changed) | (aCurrent & changed);
    }
    TRegistryHelper::WriteInt64(aReg, aName, value);
}

void writePeriods(Registry& aReg, const std::string& aConnectionPath, const TRestingTime_List& aPeriods) {
    const std::string periodsPath = aConnectionPath + "\\" + std::string(kRestPeriodsKey);
    aReg.DeleteKey(periodsPath);
    if (!aReg.OpenKey(periodsPath, true)) throw platform::ERegistryException::createKeyFailed(periodsPath);
    for (int i = 0; i < aPeriods.Count(); ++i) {
        const std::string periodPath = periodsPath + "\\" + std::string(kRestPeriodPrefix) + std::to_string(i);
        if (!aReg.OpenKey(periodPath, true)) throw platform::ERegistryException::createKeyFailed(periodPath);
        const IRestingTime_ItemPtr period = aPeriods.Items(i);
        aReg.WriteInteger(kDays, period->GetDays());
        aReg.WriteFloat(kBegin, period->GetStartTime());
        aReg.WriteFloat(kEnd, period->GetEndTime());
    }
}

}  // namespace

void TMailService_Common_Settings::Save() {
    if (FReadOnly) return;
    std::lock_guard guard(CommonSettingsLock());
    BuildConnections();

    // Everything is restored when the transaction fails: nothing of it reached the registry.
    const TCommonSettingsChangedProperties commonBefore = FChangedProperties;
    std::vector<IConnectionItemPtr> items(FConnections.begin(), FConnections.end());
    std::vector<TConnectionItemChangedProperties> itemsBefore;
    for (const auto& item : items) itemsBefore.push_back(item->GetChangedProperties());
    const auto deleted = FConnections.DeletedConnections();
    auto loaded = FLoadedConnections;

    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
    try {
        reg.transaction([&] {
            TStoredSettingsPtr stored = ReadBranchForSave(reg);
            SaveCommon(reg, *stored);
            bool deletedAny = false;
            for (const std::string& key : deleted) {
                const std::string folded = platform::foldRegistryName(key);
                if (FSkippedConnections.count(folded)) continue;
                if (stored->FindKey(key)) deletedAny = reg.DeleteKey(kConnectionsKey + "\\" + key) || deletedAny;
                // A connection of that key added again is new from now on.
                loaded.erase(folded);
            }
            if (deletedAny) stored = ReadBranchForSave(reg);
            for (const auto& item : items) SaveConnection(reg, *stored, *item, loaded);
        });
    } catch (...) {
        FChangedProperties = commonBefore;
        for (std::size_t i = 0; i < items.size(); ++i) items[i]->SetChangedProperties(itemsBefore[i]);
        throw;
    }
    FConnections.DeletedConnections().clear();
    FLoadedConnections = std::move(loaded);
    FLoadedMainThreadState = FMainThreadState;
    FLoadedCommonValues = CurrentCommon();
    FLoadedCommon = FLoadedCommonValues;
    Exclude(cpConnections);
}

void TMailService_Common_Settings::SaveCommon(Registry& aReg, const TStoredSettings& aStored) {
    if (!aReg.OpenKey(kCommonKey, false)) throw platform::ERegistryException::createKeyFailed(kCommonKey);
    const TStoredCommon& stored = aStored.Common;
    auto exists = [&](TCommonSettingsChangedProperty aBit) { return HasCommonSettingsBit(stored.Existing, aBit); };
    auto due = [&](TCommonSettingsChangedProperty aBit) {
        return !exists(aBit) || HasCommonSettingsBit(FChangedProperties, aBit);
    };
    if (due(cpConnectionTimeOut)) aReg.WriteInteger(kConnectionTimeout, FConnectionTimeOut);
    Exclude(cpConnectionTimeOut);
    if (due(cpWorkingDirectory)) aReg.WriteString(kWorkingDirectory, FWorkingDirectory);
    Exclude(cpWorkingDirectory);
    if (due(cpMainThreadIntervalMSec)) aReg.WriteInteger(kMainThreadIntervalMSec, FMainThreadIntervalMSec);
    Exclude(cpMainThreadIntervalMSec);
    if (!exists(cpMainThreadState))
        TRegistryHelper::WriteInt64(aReg, kCommonState, FMainThreadState);
    else if (HasCommonSettingsBit(FChangedProperties, cpMainThreadState))
        writeStateBits(aReg, stored.MainThreadState, kCommonState, FLoadedMainThreadState, FMainThreadState);
    Exclude(cpMainThreadState);
    if (due(cpExtendedLogging)) aReg.WriteBool(kExtendedLogging, FExtendedLogging);
    Exclude(cpExtendedLogging);
    if (due(cpRemoteServicePort)) aReg.WriteInteger(kRemoteServicePort, FRemoteServicePort);
    Exclude(cpRemoteServicePort);
}

void TMailService_Common_Settings::SaveConnection(Registry& aReg, const TStoredSettings& aStored,
                                                  IConnectionItem& aItem,
                                                  std::map<std::string, TLoadedConnection>& aLoaded) {
    const std::string key = aItem.GetConnectionKey();
    const std::string folded = platform::foldRegistryName(key);
    if (FSkippedConnections.count(folded)) {
        LogSettingsEvent(platform::EventType::Warning,
                         "The connection key '" + key + "' is unreadable and was left unchanged.");
        return;
    }
    const std::string path = kConnectionsKey + "\\" + key;
    const auto loadedIt = aLoaded.find(folded);
    const bool isNew = loadedIt == aLoaded.end();
    const TStoredConnectionKey* storedKey = aStored.FindKey(key);
    // Deleted by another process since this object loaded: it stays deleted.
    if (!isNew && !storedKey) return;
    // Made unreadable by another process since this object loaded: not this object's to
    // repair. A new connection of that key is written whole over it.
    if (!isNew && !storedKey->Connection) {
        LogSettingsEvent(platform::EventType::Warning,
                         "The connection key '" + key + "' became unreadable and was left unchanged.");
        return;
    }
    const TStoredConnection* stored = storedKey ? storedKey->Connection.get() : nullptr;
    // The key is opened for writing only when something is due: a connection that
    // agrees with the registry costs no write at all.
    bool opened = false;
    auto writer = [&]() -> Registry& {
        if (!opened && !aReg.OpenKey(path, isNew)) throw platform::ERegistryException::createKeyFailed(path);
        opened = true;
        return aReg;
    };
    if (isNew) writer();

    TConnectionItemChangedProperties bits = aItem.GetChangedProperties();
    // aStoredValue: the value's presence in the registry (false without a readable key).
    auto due = [&](bool aStoredValue, TConnectionItemChangedProperty aBit) {
        const bool result = !(stored && aStoredValue) || HasChangedBit(bits, aBit);
        bits &= ~ChangedBit(aBit);
        return result;
    };
    auto has = [&](const auto& aMember) { return stored && (stored->*aMember).has_value(); };

    const std::string storedText = stored ? stored->DefaultText : std::string();
    if (storedText.empty() || HasChangedBit(bits, ciGUID) || storedText != key) writer().WriteString("", key);
    bits &= ~ChangedBit(ciGUID);

    using S = TStoredConnection;
    if (due(has(&S::ConnectionName), ciConnectionName))
        writer().WriteString(kConnectionName, aItem.GetConnectionName());
    if (due(has(&S::DatabaseName), ciDatabaseName)) writer().WriteString(kDatabaseName, aItem.GetDatabaseFileName());
    if (due(has(&S::ServerName), ciServerName)) writer().WriteString(kServerName, aItem.GetServerName());
    if (due(has(&S::AccessTokenA), ciUserName)) writer().WriteString(kAccessTokenA, aItem.GetAccessTokenA());
    if (due(has(&S::AccessTokenB), ciPassword)) writer().WriteString(kAccessTokenB, aItem.GetAccessTokenB());
    if (due(has(&S::AccessTokenC), ciRole)) writer().WriteString(kAccessTokenC, aItem.GetAccessTokenC());
    if (due(has(&S::LastItemSent), ciLastItemSent))
        TRegistryHelper::WriteInt64(writer(), kLastItemSent, aItem.GetLastItemSent());
    if (due(has(&S::LockCount), ciLockCount)) writer().WriteInteger(kLockCount, aItem.GetLockCount());
    if (!has(&S::State))
        TRegistryHelper::WriteInt64(writer(), kState, aItem.GetState());
    else if (HasChangedBit(bits, ciState))
        writeStateBits(writer(), stored->State, kState, isNew ? std::nullopt : loadedIt->second.State,
                       aItem.GetState());
    bits &= ~ChangedBit(ciState);
    if (due(has(&S::SendIntervalMinutes), ciSendIntervalMinutes))
        TRegistryHelper::WriteInt64(writer(), kSendIntervalMinutes, aItem.GetSendIntervalMinutes());
    if (due(has(&S::ReceiveIntervalMinutes), ciReceiveIntervalMinutes))
        TRegistryHelper::WriteInt64(writer(), kReceiveIntervalMinutes, aItem.GetReceiveIntervalMinutes());
    if (due(has(&S::SendReconnectTimeoutSec), ciSendReconnectTimeoutSec))
        writer().WriteInteger(kSendReconnectTimeoutSec, aItem.GetSendReconnectTimeoutSec());
    if (due(has(&S::BrokerServerName), ciBrokerServerName))
        writer().WriteString(kBrokerServerName, aItem.GetBrokerServerName());
    if (due(has(&S::BrokerServerPort), ciBrokerServerPort))
        writer().WriteInteger(kBrokerServerPort, aItem.GetBrokerServerPort());

    // Periods marked as changed but equal to the stored ones (a command that assigns the
    // same list again) are not written again.
    const bool periodsStored = stored && stored->HasRestPeriodsKey;
    if (!periodsStored ||
        (HasChangedBit(bits, ciRestPeriods) && StoredFromItem(aItem).RestPeriods != stored->RestPeriods))
        writePeriods(writer(), path, aItem.GetRestingPeriods());
    bits &= ~ChangedBit(ciRestPeriods);

    aItem.SetChangedProperties(bits);
    // What was not written is taken as stored: a later SaveOwnChanges then sees any
    // difference there as a change of another process, never overwrites it.
    const TStoredConnection values = StoredFromItem(aItem);
    aLoaded[folded] = TLoadedConnection{aItem.GetState(), values, values};
}

TStoredSettingsPtr TMailService_Common_Settings::ReadBranchForSave(Registry& aReg) {
    // The keys a save writes into exist from here on; what is stored is read after that.
    if (!aReg.OpenKey(kMainKey, true)) throw platform::ERegistryException::createKeyFailed(kMainKey);
    if (!aReg.OpenKey(kCommonKey, true)) throw platform::ERegistryException::createKeyFailed(kCommonKey);
    if (!aReg.OpenKey(kConnectionsKey, true)) throw platform::ERegistryException::createKeyFailed(kConnectionsKey);
    return ReadStoredSettings(aReg);
}

}  // namespace vexa

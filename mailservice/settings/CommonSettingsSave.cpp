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
using platform::RegType;

namespace {

std::optional<std::int64_t> storedInt64(Registry& aReg, const char* aName) {
    const auto value = aReg.GetData(aName);
    if (!value || value->type != RegType::QWord || value->data.size() != 8) return std::nullopt;
    return TRegistryHelper::ReadInt64(aReg, aName);
}

// Running bits: the bits this object changed since it loaded `aLoaded` go onto what
// the registry holds now, so a bit another writer changed meanwhile survives.
void writeStateBits(Registry& aReg, const char* aName, std::optional<std::int64_t> aLoaded, std::int64_t aCurrent) {
    std::int64_t value = aCurrent;
    const auto stored = storedInt64(aReg, aName);
    if (aLoaded && stored) {
        const std::int64_t changed = *aLoaded ^ aCurrent;
        value = (*stored & ~changed) | (aCurrent & changed);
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
            if (!reg.OpenKey(kMainKey, true)) throw platform::ERegistryException::createKeyFailed(kMainKey);
            if (!reg.OpenKey(kCommonKey, true)) throw platform::ERegistryException::createKeyFailed(kCommonKey);
            SaveCommon(reg);
            if (!reg.OpenKey(kConnectionsKey, true))
                throw platform::ERegistryException::createKeyFailed(kConnectionsKey);
            for (const std::string& key : deleted) {
                const std::string folded = platform::foldRegistryName(key);
                if (FSkippedConnections.count(folded)) continue;
                const std::string path = kConnectionsKey + "\\" + key;
                if (reg.KeyExists(path)) reg.DeleteKey(path);
                // A connection of that key added again is new from now on.
                loaded.erase(folded);
            }
            for (const auto& item : items) SaveConnection(reg, *item, loaded);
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

void TMailService_Common_Settings::SaveCommon(Registry& aReg) {
    auto due = [&](const char* aName, TCommonSettingsChangedProperty aBit) {
        return !aReg.ValueExists(aName) || HasCommonSettingsBit(FChangedProperties, aBit);
    };
    if (due(kConnectionTimeout, cpConnectionTimeOut)) aReg.WriteInteger(kConnectionTimeout, FConnectionTimeOut);
    Exclude(cpConnectionTimeOut);
    if (due(kWorkingDirectory, cpWorkingDirectory)) aReg.WriteString(kWorkingDirectory, FWorkingDirectory);
    Exclude(cpWorkingDirectory);
    if (due(kMainThreadIntervalMSec, cpMainThreadIntervalMSec))
        aReg.WriteInteger(kMainThreadIntervalMSec, FMainThreadIntervalMSec);
    Exclude(cpMainThreadIntervalMSec);
    if (!aReg.ValueExists(kCommonState))
        TRegistryHelper::WriteInt64(aReg, kCommonState, FMainThreadState);
    else if (HasCommonSettingsBit(FChangedProperties, cpMainThreadState))
        writeStateBits(aReg, kCommonState, FLoadedMainThreadState, FMainThreadState);
    Exclude(cpMainThreadState);
    if (due(kExtendedLogging, cpExtendedLogging)) aReg.WriteBool(kExtendedLogging, FExtendedLogging);
    Exclude(cpExtendedLogging);
    if (due(kRemoteServicePort, cpRemoteServicePort)) aReg.WriteInteger(kRemoteServicePort, FRemoteServicePort);
    Exclude(cpRemoteServicePort);
}

void TMailService_Common_Settings::SaveConnection(Registry& aReg, IConnectionItem& aItem,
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
    if (isNew) {
        if (!aReg.OpenKey(path, true)) throw platform::ERegistryException::createKeyFailed(path);
    } else if (!aReg.OpenKey(path, false)) {
        return;  // deleted by another process since this object loaded: it stays deleted
    }

    TConnectionItemChangedProperties bits = aItem.GetChangedProperties();
    auto due = [&](const char* aName, TConnectionItemChangedProperty aBit) {
        const bool result = !aReg.ValueExists(aName) || HasChangedBit(bits, aBit);
        bits &= ~ChangedBit(aBit);
        return result;
    };

    const auto defaultType = aReg.GetDataType("");
    const bool defaultIsText = defaultType && (*defaultType == RegType::String || *defaultType == RegType::ExpandString);
    const std::string storedKey = defaultIsText ? aReg.ReadString("") : std::string();
    if (storedKey.empty() || HasChangedBit(bits, ciGUID) || storedKey != key) aReg.WriteString("", key);
    bits &= ~ChangedBit(ciGUID);

    if (due(kConnectionName, ciConnectionName)) aReg.WriteString(kConnectionName, aItem.GetConnectionName());
    if (due(kDatabaseName, ciDatabaseName)) aReg.WriteString(kDatabaseName, aItem.GetDatabaseFileName());
    if (due(kServerName, ciServerName)) aReg.WriteString(kServerName, aItem.GetServerName());
    if (due(kAccessTokenA, ciUserName)) aReg.WriteString(kAccessTokenA, aItem.GetAccessTokenA());
    if (due(kAccessTokenB, ciPassword)) aReg.WriteString(kAccessTokenB, aItem.GetAccessTokenB());
    if (due(kAccessTokenC, ciRole)) aReg.WriteString(kAccessTokenC, aItem.GetAccessTokenC());
    if (due(kLastItemSent, ciLastItemSent)) TRegistryHelper::WriteInt64(aReg, kLastItemSent, aItem.GetLastItemSent());
    if (due(kLockCount, ciLockCount)) aReg.WriteInteger(kLockCount, aItem.GetLockCount());
    if (!aReg.ValueExists(kState))
        TRegistryHelper::WriteInt64(aReg, kState, aItem.GetState());
    else if (HasChangedBit(bits, ciState))
        writeStateBits(aReg, kState, isNew ? std::nullopt : loadedIt->second.State, aItem.GetState());
    bits &= ~ChangedBit(ciState);
    if (due(kSendIntervalMinutes, ciSendIntervalMinutes))
        TRegistryHelper::WriteInt64(aReg, kSendIntervalMinutes, aItem.GetSendIntervalMinutes());
    if (due(kReceiveIntervalMinutes, ciReceiveIntervalMinutes))
        TRegistryHelper::WriteInt64(aReg, kReceiveIntervalMinutes, aItem.GetReceiveIntervalMinutes());
    if (due(kSendReconnectTimeoutSec, ciSendReconnectTimeoutSec))
        aReg.WriteInteger(kSendReconnectTimeoutSec, aItem.GetSendReconnectTimeoutSec());
    if (due(kBrokerServerName, ciBrokerServerName)) aReg.WriteString(kBrokerServerName, aItem.GetBrokerServerName());
    if (due(kBrokerServerPort, ciBrokerServerPort)) aReg.WriteInteger(kBrokerServerPort, aItem.GetBrokerServerPort());

    if (HasChangedBit(bits, ciRestPeriods) || !aReg.KeyExists(path + "\\" + std::string(kRestPeriodsKey)))
        writePeriods(aReg, path, aItem.GetRestingPeriods());
    bits &= ~ChangedBit(ciRestPeriods);

    aItem.SetChangedProperties(bits);
    // What was not written is taken as stored: a later SaveOwnChanges then sees any
    // difference there as a change of another process, never overwrites it.
    const TStoredConnection values = StoredFromItem(aItem);
    aLoaded[folded] = TLoadedConnection{aItem.GetState(), values, values};
}

}  // namespace vexa

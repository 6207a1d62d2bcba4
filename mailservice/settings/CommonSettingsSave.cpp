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
#include "platform/registry/RegValueDecode.h"
#include "platform/registry/RegistrySnapshot.h"

namespace vexa {

using namespace mailsettings;
using platform::Registry;
using platform::RegistrySnapshot;
using platform::RegType;

namespace {

std::optional<std::int64_t> storedInt64(const RegistrySnapshot& aStored, const char* aName) {
    const auto value = platform::storedRegQWord(aStored.GetData(aName));
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// Running bits: the bits this object changed since it loaded `aLoaded` go onto what
// the registry holds now (aStored: taken in the save's write transaction), so a bit
// another writer changed meanwhile survives.
void writeStateBits(Registry& aReg, const RegistrySnapshot& aStored, const char* aName,
                    std::optional<std::int64_t> aLoaded, std::int64_t aCurrent) {
    std::int64_t value = aCurrent;
    const auto stored = storedInt64(aStored, aName);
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
            auto stored = ReadBranchForSave(reg);
            SaveCommon(reg, stored);
            bool deletedAny = false;
            for (const std::string& key : deleted) {
                const std::string folded = platform::foldRegistryName(key);
                if (FSkippedConnections.count(folded)) continue;
                const std::string path = kConnectionsKey + "\\" + key;
                if (stored.KeyExists(path)) deletedAny = reg.DeleteKey(path) || deletedAny;
                // A connection of that key added again is new from now on.
                loaded.erase(folded);
            }
            if (deletedAny) stored = ReadBranchForSave(reg);
            for (const auto& item : items) SaveConnection(reg, stored, *item, loaded);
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

void TMailService_Common_Settings::SaveCommon(Registry& aReg, RegistrySnapshot& aStored) {
    if (!aReg.OpenKey(kCommonKey, false) || !aStored.OpenKeyReadOnly(kCommonKey))
        throw platform::ERegistryException::createKeyFailed(kCommonKey);
    auto due = [&](const char* aName, TCommonSettingsChangedProperty aBit) {
        return !aStored.ValueExists(aName) || HasCommonSettingsBit(FChangedProperties, aBit);
    };
    if (due(kConnectionTimeout, cpConnectionTimeOut)) aReg.WriteInteger(kConnectionTimeout, FConnectionTimeOut);
    Exclude(cpConnectionTimeOut);
    if (due(kWorkingDirectory, cpWorkingDirectory)) aReg.WriteString(kWorkingDirectory, FWorkingDirectory);
    Exclude(cpWorkingDirectory);
    if (due(kMainThreadIntervalMSec, cpMainThreadIntervalMSec))
        aReg.WriteInteger(kMainThreadIntervalMSec, FMainThreadIntervalMSec);
    Exclude(cpMainThreadIntervalMSec);
    if (!aStored.ValueExists(kCommonState))
        TRegistryHelper::WriteInt64(aReg, kCommonState, FMainThreadState);
    else if (HasCommonSettingsBit(FChangedProperties, cpMainThreadState))
        writeStateBits(aReg, aStored, kCommonState, FLoadedMainThreadState, FMainThreadState);
    Exclude(cpMainThreadState);
    if (due(kExtendedLogging, cpExtendedLogging)) aReg.WriteBool(kExtendedLogging, FExtendedLogging);
    Exclude(cpExtendedLogging);
    if (due(kRemoteServicePort, cpRemoteServicePort)) aReg.WriteInteger(kRemoteServicePort, FRemoteServicePort);
    Exclude(cpRemoteServicePort);
}

void TMailService_Common_Settings::SaveConnection(Registry& aReg, RegistrySnapshot& aStored, IConnectionItem& aItem,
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
    const bool stored = aStored.OpenKeyReadOnly(path);
    // Deleted by another process since this object loaded: it stays deleted.
    if (!isNew && !stored) return;
    // The key is opened for writing only when something is due: a connection that
    // agrees with the registry costs no write at all.
    bool opened = false;
    auto writer = [&]() -> Registry& {
        if (!opened && !aReg.OpenKey(path, isNew)) throw platform::ERegistryException::createKeyFailed(path);
        opened = true;
        return aReg;
    };
    if (isNew) writer();
    auto exists = [&](const char* aName) { return stored && aStored.ValueExists(aName); };

    TConnectionItemChangedProperties bits = aItem.GetChangedProperties();
    auto due = [&](const char* aName, TConnectionItemChangedProperty aBit) {
        const bool result = !exists(aName) || HasChangedBit(bits, aBit);
        bits &= ~ChangedBit(aBit);
        return result;
    };

    const auto defaultType = stored ? aStored.GetDataType("") : std::nullopt;
    const bool defaultIsText = defaultType && (*defaultType == RegType::String || *defaultType == RegType::ExpandString);
    const std::string storedKey = defaultIsText ? aStored.ReadString("") : std::string();
    if (storedKey.empty() || HasChangedBit(bits, ciGUID) || storedKey != key) writer().WriteString("", key);
    bits &= ~ChangedBit(ciGUID);

    if (due(kConnectionName, ciConnectionName)) writer().WriteString(kConnectionName, aItem.GetConnectionName());
    if (due(kDatabaseName, ciDatabaseName)) writer().WriteString(kDatabaseName, aItem.GetDatabaseFileName());
    if (due(kServerName, ciServerName)) writer().WriteString(kServerName, aItem.GetServerName());
    if (due(kAccessTokenA, ciUserName)) writer().WriteString(kAccessTokenA, aItem.GetAccessTokenA());
    if (due(kAccessTokenB, ciPassword)) writer().WriteString(kAccessTokenB, aItem.GetAccessTokenB());
    if (due(kAccessTokenC, ciRole)) writer().WriteString(kAccessTokenC, aItem.GetAccessTokenC());
    if (due(kLastItemSent, ciLastItemSent))
        TRegistryHelper::WriteInt64(writer(), kLastItemSent, aItem.GetLastItemSent());
    if (due(kLockCount, ciLockCount)) writer().WriteInteger(kLockCount, aItem.GetLockCount());
    if (!exists(kState))
        TRegistryHelper::WriteInt64(writer(), kState, aItem.GetState());
    else if (HasChangedBit(bits, ciState))
        writeStateBits(writer(), aStored, kState, isNew ? std::nullopt : loadedIt->second.State, aItem.GetState());
    bits &= ~ChangedBit(ciState);
    if (due(kSendIntervalMinutes, ciSendIntervalMinutes))
        TRegistryHelper::WriteInt64(writer(), kSendIntervalMinutes, aItem.GetSendIntervalMinutes());
    if (due(kReceiveIntervalMinutes, ciReceiveIntervalMinutes))
        TRegistryHelper::WriteInt64(writer(), kReceiveIntervalMinutes, aItem.GetReceiveIntervalMinutes());
    if (due(kSendReconnectTimeoutSec, ciSendReconnectTimeoutSec))
        writer().WriteInteger(kSendReconnectTimeoutSec, aItem.GetSendReconnectTimeoutSec());
    if (due(kBrokerServerName, ciBrokerServerName))
        writer().WriteString(kBrokerServerName, aItem.GetBrokerServerName());
    if (due(kBrokerServerPort, ciBrokerServerPort))
        writer().WriteInteger(kBrokerServerPort, aItem.GetBrokerServerPort());

    if (HasChangedBit(bits, ciRestPeriods) || !(stored && aStored.KeyExists(path + "\\" + std::string(kRestPeriodsKey))))
        writePeriods(writer(), path, aItem.GetRestingPeriods());
    bits &= ~ChangedBit(ciRestPeriods);

    aItem.SetChangedProperties(bits);
    // What was not written is taken as stored: a later SaveOwnChanges then sees any
    // difference there as a change of another process, never overwrites it.
    const TStoredConnection values = StoredFromItem(aItem);
    aLoaded[folded] = TLoadedConnection{aItem.GetState(), values, values};
}

RegistrySnapshot TMailService_Common_Settings::ReadBranchForSave(Registry& aReg) {
    // The keys a save writes into exist from here on; the copy shows what is stored.
    if (!aReg.OpenKey(kMainKey, true)) throw platform::ERegistryException::createKeyFailed(kMainKey);
    if (!aReg.OpenKey(kCommonKey, true)) throw platform::ERegistryException::createKeyFailed(kCommonKey);
    if (!aReg.OpenKey(kConnectionsKey, true)) throw platform::ERegistryException::createKeyFailed(kConnectionsKey);
    auto stored = RegistrySnapshot::Read(aReg, kMainKey);
    if (!stored) throw platform::ERegistryException::createKeyFailed(kMainKey);
    return std::move(*stored);
}

}  // namespace vexa

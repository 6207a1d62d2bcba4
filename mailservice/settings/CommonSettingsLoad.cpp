// Loading of the mail service's settings from the registry.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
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

namespace vexa {

using namespace mailsettings;
using platform::Registry;
using platform::RegType;

namespace {

bool startsWithNoCase(const std::string& aText, std::string_view aPrefix) {
    if (aText.size() < aPrefix.size()) return false;
    return platform::foldRegistryName(aText.substr(0, aPrefix.size())) == platform::foldRegistryName(aPrefix);
}

std::string connectionPath(const std::string& aKeyName) { return kConnectionsKey + "\\" + aKeyName; }

// A REG_SZ (or REG_EXPAND_SZ) default value; nullopt when missing, raises for another type.
std::optional<std::string> readDefaultText(Registry& aReg) {
    const auto type = aReg.GetDataType("");
    if (!type) return std::nullopt;
    return aReg.ReadString("");  // raises "Ungültiger Datentyp" for another type
}

// One resting period as stored.
struct TStoredRestPeriod {
    std::uint8_t Days = 0;
    double Begin = 0.0;
    double End = 0.0;
};

// One connection key as stored; absent values stay empty.
struct TStoredConnection {
    TGUID GUID;
    bool GUIDFromKeyName = false;  // no default value: the key name is the GUID
    std::optional<std::string> ConnectionName, DatabaseName, ServerName;
    std::optional<std::int64_t> LastItemSent;
    std::optional<std::int32_t> LockCount;
    std::optional<std::int64_t> State;
    std::optional<std::string> AccessTokenA, AccessTokenB, AccessTokenC;
    std::optional<std::int32_t> SendIntervalMinutes, ReceiveIntervalMinutes, SendReconnectTimeoutSec;
    std::optional<std::string> BrokerServerName;
    std::optional<std::int32_t> BrokerServerPort;
    bool HasRestPeriodsKey = false;
    std::vector<TStoredRestPeriod> RestPeriods;
};

template <typename T, typename F>
void readIfExists(Registry& aReg, const char* aName, std::optional<T>& aTarget, F aReader) {
    if (aReg.ValueExists(aName)) aTarget = aReader(aName);
}

// The number of a "RestPeriod<n>" key name, nullopt for any other name.
std::optional<long long> restPeriodNumber(const std::string& aName) {
    if (!startsWithNoCase(aName, kRestPeriodPrefix) || aName.size() == kRestPeriodPrefix.size() ||
        aName.size() > kRestPeriodPrefix.size() + 9)
        return std::nullopt;
    long long n = 0;
    for (std::size_t i = kRestPeriodPrefix.size(); i < aName.size(); ++i) {
        if (aName[i] < '0' || aName[i] > '9') return std::nullopt;
        n = n * 10 + (aName[i] - '0');
    }
    return n;
}

// The period keys in the order they were saved (RestPeriod10 after RestPeriod9);
// names of another form follow in the registry's order.
std::vector<std::string> restPeriodKeysInSavedOrder(std::vector<std::string> aNames) {
    std::stable_sort(aNames.begin(), aNames.end(), [](const std::string& a, const std::string& b) {
        const auto na = restPeriodNumber(a);
        const auto nb = restPeriodNumber(b);
        if (na && nb) return *na < *nb;
        return na.has_value() && !nb.has_value();
    });
    return aNames;
}

void readRestPeriods(Registry& aReg, const std::string& aKeyName, TStoredConnection& aStored) {
    const std::string periodsPath = connectionPath(aKeyName) + "\\" + std::string(kRestPeriodsKey);
    if (!aReg.OpenKeyReadOnly(periodsPath)) return;
    aStored.HasRestPeriodsKey = true;
    for (const std::string& name : restPeriodKeysInSavedOrder(aReg.GetKeyNames())) {
        if (!aReg.OpenKeyReadOnly(periodsPath + "\\" + name)) continue;
        try {
            TStoredRestPeriod period;
            period.Days = static_cast<std::uint8_t>(aReg.ReadInteger(kDays) & 0xFF);
            period.Begin = aReg.ReadFloat(kBegin);
            period.End = aReg.ReadFloat(kEnd);
            aStored.RestPeriods.push_back(period);
        } catch (const std::exception& e) {
            LogSettingsEvent(platform::EventType::Warning, "Resting period '" + name + "' of the connection '" +
                                                               aKeyName + "' skipped: " + e.what());
        }
    }
}

// Reads the connection key; raises when it is unreadable.
TStoredConnection readConnection(Registry& aReg, const std::string& aKeyName) {
    TStoredConnection s;
    const auto defaultText = readDefaultText(aReg);
    if (defaultText && !defaultText->empty()) {
        s.GUID = StringToGuid(*defaultText);  // raises the conversion error
        // The save writes the connection under its GUID: a key of another name (an
        // older key that could not be renamed) would be duplicated, never updated.
        if (!IsGUIDText(aKeyName) || StringToGuid(aKeyName) != s.GUID)
            throw Exception("the default value '" + *defaultText + "' does not match the key name");
    } else {
        if (!IsGUIDText(aKeyName)) throw Exception("no connection GUID in the default value");
        s.GUID = StringToGuid(aKeyName);
        s.GUIDFromKeyName = true;
    }
    auto text = [&](const char* n) { return aReg.ReadString(n); };
    auto int64 = [&](const char* n) { return TRegistryHelper::ReadInt64(aReg, n); };
    auto int32 = [&](const char* n) { return aReg.ReadInteger(n); };
    auto int64as32 = [&](const char* n) { return static_cast<std::int32_t>(TRegistryHelper::ReadInt64(aReg, n)); };
    readIfExists(aReg, kConnectionName, s.ConnectionName, text);
    readIfExists(aReg, kDatabaseName, s.DatabaseName, text);
    readIfExists(aReg, kServerName, s.ServerName, text);
    readIfExists(aReg, kLastItemSent, s.LastItemSent, int64);
    readIfExists(aReg, kLockCount, s.LockCount, int32);
    readIfExists(aReg, kState, s.State, int64);
    readIfExists(aReg, kAccessTokenA, s.AccessTokenA, text);
    readIfExists(aReg, kAccessTokenB, s.AccessTokenB, text);
    readIfExists(aReg, kAccessTokenC, s.AccessTokenC, text);
    readIfExists(aReg, kSendIntervalMinutes, s.SendIntervalMinutes, int64as32);
    readIfExists(aReg, kReceiveIntervalMinutes, s.ReceiveIntervalMinutes, int64as32);
    readIfExists(aReg, kSendReconnectTimeoutSec, s.SendReconnectTimeoutSec, int32);
    readIfExists(aReg, kBrokerServerName, s.BrokerServerName, text);
    readIfExists(aReg, kBrokerServerPort, s.BrokerServerPort, int32);
    readRestPeriods(aReg, aKeyName, s);
    return s;
}

// A new item holding the stored values, with the change bits of a loaded connection:
// a value found in the registry agrees with it, a missing one is written by the save.
IConnectionItemPtr makeItem(const TStoredConnection& s) {
    IConnectionItemPtr item = TConnectionsList::NewItem();
    TConnectionItemChangedProperties found = 0;
    auto mark = [&found](TConnectionItemChangedProperty p) { found |= ChangedBit(p); };
    item->BeginLoad();
    try {
        item->SetGUID(s.GUID);
        if (s.ConnectionName) item->SetConnectionName(*s.ConnectionName), mark(ciConnectionName);
        if (s.DatabaseName) item->SetDatabaseFileName(*s.DatabaseName), mark(ciDatabaseName);
        if (s.ServerName) item->SetServerName(*s.ServerName), mark(ciServerName);
        if (s.LastItemSent) item->SetLastItemSent(*s.LastItemSent), mark(ciLastItemSent);
        if (s.LockCount) item->SetLockCount(*s.LockCount), mark(ciLockCount);
        if (s.State) item->SetState(*s.State), mark(ciState);
        if (s.AccessTokenA) item->SetAccessTokenA(*s.AccessTokenA), mark(ciUserName);
        if (s.AccessTokenB) item->SetAccessTokenB(*s.AccessTokenB), mark(ciPassword);
        if (s.AccessTokenC) item->SetAccessTokenC(*s.AccessTokenC), mark(ciRole);
        if (s.SendIntervalMinutes) item->SetSendIntervalMinutes(*s.SendIntervalMinutes), mark(ciSendIntervalMinutes);
        if (s.ReceiveIntervalMinutes)
            item->SetReceiveIntervalMinutes(*s.ReceiveIntervalMinutes), mark(ciReceiveIntervalMinutes);
        if (s.SendReconnectTimeoutSec)
            item->SetSendReconnectTimeoutSec(*s.SendReconnectTimeoutSec), mark(ciSendReconnectTimeoutSec);
        if (s.BrokerServerName) item->SetBrokerServerName(*s.BrokerServerName), mark(ciBrokerServerName);
        if (s.BrokerServerPort) item->SetBrokerServerPort(*s.BrokerServerPort), mark(ciBrokerServerPort);
        for (const TStoredRestPeriod& stored : s.RestPeriods) {
            IRestingTime_ItemPtr period = item->GetRestingPeriods().AddItem();
            period->BeginLoad();
            period->SetDays(stored.Days);
            period->SetStartTime(stored.Begin);
            period->SetEndTime(stored.End);
            period->EndLoad();
        }
    } catch (...) {
        item->EndLoad();
        throw;
    }
    item->EndLoad();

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
    std::lock_guard guard(CommonSettingsLock());
    RenameOldConnectionKeys();
    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    // One read transaction: a save of another process is seen whole or not at all.
    reg.transaction([&] {
        if (!reg.OpenKeyReadOnly(kMainKey)) return;
        if (reg.OpenKeyReadOnly(kCommonKey)) LoadCommon(reg);
        // Read access is enough to load the connections: a key this process may not
        // write still lists them.
        if (reg.OpenKeyReadOnly(kConnectionsKey)) LoadConnections(reg);
    });
}

void TMailService_Common_Settings::RenameOldConnectionKeys() {
    std::vector<std::string> oldKeys;
    {
        Registry reader(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
        if (!reader.OpenKeyReadOnly(kConnectionsKey)) return;
        for (const std::string& name : reader.GetKeyNames())
            if (startsWithNoCase(name, kOldConnectionKeyPrefix)) oldKeys.push_back(name);
    }
    if (oldKeys.empty()) return;

    // Done by read-only objects too: it only gives the keys the name the save uses.
    for (const std::string& name : oldKeys) {
        try {
            Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadWrite);
            reg.transaction([&] {
                if (!reg.OpenKeyReadOnly(connectionPath(name))) return;
                const auto target = readDefaultText(reg);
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

void TMailService_Common_Settings::LoadCommon(Registry& aReg) {
    struct TValue {
        const char* Name;
        TCommonSettingsChangedProperty Bit;
        std::function<void()> Read;
    };
    const TValue values[] = {
        {kConnectionTimeout, cpConnectionTimeOut, [&] { SetConnectionTimeOut(aReg.ReadInteger(kConnectionTimeout)); }},
        {kWorkingDirectory, cpWorkingDirectory, [&] { SetWorkingDirectory(aReg.ReadString(kWorkingDirectory)); }},
        {kMainThreadIntervalMSec, cpMainThreadIntervalMSec,
         [&] { SetMainThreadIntervalMSec(aReg.ReadInteger(kMainThreadIntervalMSec)); }},
        {kCommonState, cpMainThreadState,
         [&] {
             const std::int64_t state = TRegistryHelper::ReadInt64(aReg, kCommonState);
             SetMainThreadState(state);
             FLoadedMainThreadState = state;
         }},
        {kExtendedLogging, cpExtendedLogging, [&] { SetExtendedLogging(aReg.ReadBool(kExtendedLogging)); }},
        {kRemoteServicePort, cpRemoteServicePort,
         [&] { SetRemoteServicePort(aReg.ReadInteger(kRemoteServicePort)); }},
    };
    for (const TValue& value : values) {
        if (!aReg.ValueExists(value.Name)) continue;
        try {
            value.Read();
        } catch (const std::exception& e) {
            // Kept as it is in the registry: the bit goes, so a save never replaces
            // what it could not read unless the value is set.
            LogSettingsEvent(platform::EventType::Warning, std::string("The mail service setting '") + value.Name +
                                                               "' is unreadable and was ignored: " + e.what());
        }
        Exclude(value.Bit);
    }
}

void TMailService_Common_Settings::LoadConnections(Registry& aReg) {
    for (const std::string& keyName : aReg.GetKeyNames()) {
        if (!aReg.OpenKeyReadOnly(connectionPath(keyName))) continue;
        TStoredConnection stored;
        try {
            stored = readConnection(aReg, keyName);
        } catch (const std::exception& e) {
            FSkippedConnections.insert(platform::foldRegistryName(keyName));
            if (FirstConnectionKeyWarning(keyName, "read"))
                LogSettingsEvent(platform::EventType::Warning,
                                 "The connection key '" + keyName + "' is unreadable and was skipped: " + e.what());
            continue;
        }
        IConnectionItemPtr item = makeItem(stored);
        FLoadedConnections[platform::foldRegistryName(item->GetConnectionKey())] = TLoadedConnection{stored.State};
        FConnections.Add(item);
    }
}

}  // namespace vexa

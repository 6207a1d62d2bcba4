#include "mailservice/settings/StoredConnection.h"

#include <algorithm>
#include <exception>

#include "framework/core/Exception.h"
#include "mailservice/settings/CommonSettingsRegistryLayout.h"
#include "mailservice/settings/ConnectionKeyWarnings.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/RegistrySnapshot.h"

namespace vexa {

using namespace mailsettings;
using platform::RegistrySnapshot;

namespace {

std::string connectionPath(const std::string& aKeyName) { return kConnectionsKey + "\\" + aKeyName; }

template <typename T, typename F>
void readIfExists(RegistrySnapshot& aReg, const char* aName, std::optional<T>& aTarget, F aReader) {
    if (aReg.ValueExists(aName)) aTarget = aReader(aName);
}

// The number of a "RestPeriod<n>" key name, nullopt for any other name.
std::optional<long long> restPeriodNumber(const std::string& aName) {
    if (!StartsWithRegistryName(aName, kRestPeriodPrefix) || aName.size() == kRestPeriodPrefix.size() ||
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

void readRestPeriods(RegistrySnapshot& aReg, const std::string& aKeyName, TStoredConnection& aStored, bool aLogSkipped) {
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
            if (aLogSkipped && FirstConnectionKeyWarning(aKeyName + "\\" + name, "read period"))
                LogSettingsEvent(platform::EventType::Warning, "Resting period '" + name + "' of the connection '" +
                                                                   aKeyName + "' skipped: " + e.what());
        }
    }
}

template <typename T>
void markIfDiffers(const T& a, const T& b, TConnectionItemChangedProperty aBit, TConnectionItemChangedProperties& aBits) {
    if (!(a == b)) aBits |= ChangedBit(aBit);
}

}  // namespace

bool StartsWithRegistryName(const std::string& aText, std::string_view aPrefix) {
    if (aText.size() < aPrefix.size()) return false;
    return platform::foldRegistryName(aText.substr(0, aPrefix.size())) == platform::foldRegistryName(aPrefix);
}

TStoredConnection ReadStoredConnection(RegistrySnapshot& aReg, const std::string& aKeyName, bool aLogSkipped) {
    if (!aReg.OpenKeyReadOnly(connectionPath(aKeyName))) throw Exception("the key cannot be opened");
    TStoredConnection s;
    const auto defaultText = ReadDefaultText(aReg);
    if (defaultText) s.DefaultText = *defaultText;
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
    auto int64 = [&](const char* n) { return static_cast<std::int64_t>(aReg.ReadQWord(n)); };
    auto int32 = [&](const char* n) { return aReg.ReadInteger(n); };
    auto int64as32 = [&](const char* n) { return static_cast<std::int32_t>(aReg.ReadQWord(n)); };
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
    readRestPeriods(aReg, aKeyName, s, aLogSkipped);
    return s;
}

TStoredConnection StoredFromItem(const IConnectionItem& aItem) {
    TStoredConnection s;
    s.GUID = aItem.GetGUID();
    s.ConnectionName = aItem.GetConnectionName();
    s.DatabaseName = aItem.GetDatabaseFileName();
    s.ServerName = aItem.GetServerName();
    s.LastItemSent = aItem.GetLastItemSent();
    s.LockCount = aItem.GetLockCount();
    s.State = aItem.GetState();
    s.AccessTokenA = aItem.GetAccessTokenA();
    s.AccessTokenB = aItem.GetAccessTokenB();
    s.AccessTokenC = aItem.GetAccessTokenC();
    s.SendIntervalMinutes = aItem.GetSendIntervalMinutes();
    s.ReceiveIntervalMinutes = aItem.GetReceiveIntervalMinutes();
    s.SendReconnectTimeoutSec = aItem.GetSendReconnectTimeoutSec();
    s.BrokerServerName = aItem.GetBrokerServerName();
    s.BrokerServerPort = aItem.GetBrokerServerPort();
    s.HasRestPeriodsKey = true;
    const TRestingTime_List& periods = aItem.GetRestingPeriods();
    for (int i = 0; i < periods.Count(); ++i) {
        const IRestingTime_ItemPtr p = periods.Items(i);
        s.RestPeriods.push_back(TStoredRestPeriod{static_cast<std::uint8_t>(p->GetDays() & 0xFF), p->GetStartTime(),
                                                  p->GetEndTime()});
    }
    return s;
}

TConnectionItemChangedProperties AssignStoredToItem(IConnectionItem& aItem, const TStoredConnection& s) {
    TConnectionItemChangedProperties found = 0;
    auto mark = [&found](TConnectionItemChangedProperty p) { found |= ChangedBit(p); };
    aItem.BeginLoad();
    try {
        aItem.SetGUID(s.GUID);
        if (s.ConnectionName) aItem.SetConnectionName(*s.ConnectionName), mark(ciConnectionName);
        if (s.DatabaseName) aItem.SetDatabaseFileName(*s.DatabaseName), mark(ciDatabaseName);
        if (s.ServerName) aItem.SetServerName(*s.ServerName), mark(ciServerName);
        if (s.LastItemSent) aItem.SetLastItemSent(*s.LastItemSent), mark(ciLastItemSent);
        if (s.LockCount) aItem.SetLockCount(*s.LockCount), mark(ciLockCount);
        if (s.State) aItem.SetState(*s.State), mark(ciState);
        if (s.AccessTokenA) aItem.SetAccessTokenA(*s.AccessTokenA), mark(ciUserName);
        if (s.AccessTokenB) aItem.SetAccessTokenB(*s.AccessTokenB), mark(ciPassword);
        if (s.AccessTokenC) aItem.SetAccessTokenC(*s.AccessTokenC), mark(ciRole);
        if (s.SendIntervalMinutes) aItem.SetSendIntervalMinutes(*s.SendIntervalMinutes), mark(ciSendIntervalMinutes);
        if (s.ReceiveIntervalMinutes)
            aItem.SetReceiveIntervalMinutes(*s.ReceiveIntervalMinutes), mark(ciReceiveIntervalMinutes);
        if (s.SendReconnectTimeoutSec)
            aItem.SetSendReconnectTimeoutSec(*s.SendReconnectTimeoutSec), mark(ciSendReconnectTimeoutSec);
        if (s.BrokerServerName) aItem.SetBrokerServerName(*s.BrokerServerName), mark(ciBrokerServerName);
        if (s.BrokerServerPort) aItem.SetBrokerServerPort(*s.BrokerServerPort), mark(ciBrokerServerPort);
        TRestingTime_List& periods = aItem.GetRestingPeriods();
        periods.Clear();
        for (const TStoredRestPeriod& stored : s.RestPeriods) {
            IRestingTime_ItemPtr period = periods.AddItem();
            period->BeginLoad();
            period->SetDays(stored.Days);
            period->SetStartTime(stored.Begin);
            period->SetEndTime(stored.End);
            period->EndLoad();
        }
    } catch (...) {
        aItem.EndLoad();
        throw;
    }
    aItem.EndLoad();
    return found;
}

IConnectionItemPtr ItemFromStored(const TStoredConnection& s) {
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

TConnectionItemChangedProperties DifferingValues(const TStoredConnection& a, const TStoredConnection& b) {
    TConnectionItemChangedProperties bits = 0;
    markIfDiffers(a.ConnectionName, b.ConnectionName, ciConnectionName, bits);
    markIfDiffers(a.DatabaseName, b.DatabaseName, ciDatabaseName, bits);
    markIfDiffers(a.ServerName, b.ServerName, ciServerName, bits);
    markIfDiffers(a.LastItemSent, b.LastItemSent, ciLastItemSent, bits);
    markIfDiffers(a.LockCount, b.LockCount, ciLockCount, bits);
    markIfDiffers(a.State, b.State, ciState, bits);
    markIfDiffers(a.AccessTokenA, b.AccessTokenA, ciUserName, bits);
    markIfDiffers(a.AccessTokenB, b.AccessTokenB, ciPassword, bits);
    markIfDiffers(a.AccessTokenC, b.AccessTokenC, ciRole, bits);
    markIfDiffers(a.SendIntervalMinutes, b.SendIntervalMinutes, ciSendIntervalMinutes, bits);
    markIfDiffers(a.ReceiveIntervalMinutes, b.ReceiveIntervalMinutes, ciReceiveIntervalMinutes, bits);
    markIfDiffers(a.SendReconnectTimeoutSec, b.SendReconnectTimeoutSec, ciSendReconnectTimeoutSec, bits);
    markIfDiffers(a.BrokerServerName, b.BrokerServerName, ciBrokerServerName, bits);
    markIfDiffers(a.BrokerServerPort, b.BrokerServerPort, ciBrokerServerPort, bits);
    if (a.HasRestPeriodsKey != b.HasRestPeriodsKey || a.RestPeriods != b.RestPeriods) bits |= ChangedBit(ciRestPeriods);
    return bits;
}

}  // namespace vexa

#pragma once
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Guid.h"
#include "mailservice/settings/ConnectionItem.h"

namespace vexa {

namespace platform {
class RegistrySnapshot;
}

// One resting period as stored.
struct TStoredRestPeriod {
    std::uint8_t Days = 0;
    double Begin = 0.0;
    double End = 0.0;

    // Equal when the stored bytes are: a NaN read back equals itself (a number compare
    // would make every save of it a change made meanwhile), and -0.0 differs from 0.0
    // as the bytes written for it do.
    bool operator==(const TStoredRestPeriod& aOther) const noexcept {
        return Days == aOther.Days && std::bit_cast<std::uint64_t>(Begin) == std::bit_cast<std::uint64_t>(aOther.Begin) &&
               std::bit_cast<std::uint64_t>(End) == std::bit_cast<std::uint64_t>(aOther.End);
    }
};

// The values of one connection, either as its registry key holds them (a missing value
// stays empty) or as an item holds them in memory (every value set). Comparing two of
// them tells which values one side changed since the other was taken.
struct TStoredConnection {
    TGUID GUID;
    bool GUIDFromKeyName = false;  // no default value: the key name is the GUID
    std::string DefaultText;       // the default value as stored (registry side only)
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

// The text of the open key's default value (REG_SZ or REG_EXPAND_SZ); nullopt when it
// is missing, raises the registry's type error for another type. aReg: a registry
// object or a copy of a key (RegistrySnapshot).
template <typename TReader>
std::optional<std::string> ReadDefaultText(TReader& aReg) {
    if (!aReg.GetDataType("")) return std::nullopt;
    return aReg.ReadString("");  // raises "Ungültiger Datentyp" for another type
}

// aText begins with aPrefix, compared as the registry compares names.
bool StartsWithRegistryName(const std::string& aText, std::string_view aPrefix);

// The values the mail service itself keeps up to date while it runs; another process
// changing them says nothing about the connection's configuration.
constexpr TConnectionItemChangedProperties ciRuntimeValues =
    ChangedBit(ciState) | ChangedBit(ciLastItemSent) | ChangedBit(ciLockCount);

// Reads the connection key aKeyName (under the connections key) from a copy that holds
// it; raises when it is unreadable (no GUID, a value of the wrong type). A resting
// period that cannot be read is skipped (with a warning in the event log when
// aLogSkipped).
TStoredConnection ReadStoredConnection(platform::RegistrySnapshot& aReg, const std::string& aKeyName,
                                       bool aLogSkipped);

// The item's values as the save would store them.
TStoredConnection StoredFromItem(const IConnectionItem& aItem);

// Puts the stored values into the item as loaded values (inside BeginLoad/EndLoad);
// returns the change bits of the values found (the GUID and rest periods not included).
TConnectionItemChangedProperties AssignStoredToItem(IConnectionItem& aItem, const TStoredConnection& aStored);

// A new item (in no list) holding the stored values, with the change bits of a loaded
// connection: a value found in the registry agrees with it, a missing one is due.
IConnectionItemPtr ItemFromStored(const TStoredConnection& aStored);

// The values (as change bits) in which the two differ; a value present on one side
// only differs, the rest periods differ in content or in the presence of their key.
TConnectionItemChangedProperties DifferingValues(const TStoredConnection& a, const TStoredConnection& b);

}  // namespace vexa

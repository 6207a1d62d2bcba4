#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Guid.h"
#include "mailservice/settings/RestingTime.h"

namespace vexa {

class TConnectionsList;
template <typename TItem, typename TSelf>
class TSettingsItemList;
class TStream;

// The properties of a connection that can disagree with the registry; the value is
// the bit number in TConnectionItemChangedProperties.
enum TConnectionItemChangedProperty : std::uint32_t {
    ciGUID = 0,
    ciDatabaseName = 1,
    ciServerName = 2,
    ciUserName = 3,
    ciPassword = 4,
    ciRole = 5,
    ciLastItemSent = 6,
    ciLockCount = 7,
    ciState = 8,
    ciSendReconnectTimeoutSec = 9,
    ciReceiveReconnectTimeoutSec = 10,
    ciSendIntervalMinutes = 11,
    ciReceiveIntervalMinutes = 12,
    ciRestPeriods = 13,
    ciConnectionName = 14,
    ciBrokerServerName = 15,
    ciBrokerServerPort = 16,
};

// A set of TConnectionItemChangedProperty held in one 32-bit word (bit n = member n).
using TConnectionItemChangedProperties = std::uint32_t;

constexpr TConnectionItemChangedProperties ChangedBit(TConnectionItemChangedProperty aProperty) {
    return TConnectionItemChangedProperties{1} << aProperty;
}
constexpr bool HasChangedBit(TConnectionItemChangedProperties aSet,
                             TConnectionItemChangedProperty aProperty) {
    return (aSet & ChangedBit(aProperty)) != 0;
}
// Every member but ciConnectionName: the change set of a new item.
constexpr TConnectionItemChangedProperties ciNewItemChanges = 0x1BFFF;
// What a new GUID marks: guid, database name, last item sent, lock count, state.
constexpr TConnectionItemChangedProperties ciGUIDChanges = 0x1C3;

// The database server of a connection that names none (a new item, a registry key
// without "ServerName").
inline constexpr const char* kDefaultConnectionServerName = "127.0.0.1";

// Running bits of the workers in the state.
constexpr std::int64_t ConnectionStateSendWorker = 0x10000;
constexpr std::int64_t ConnectionStateReceiveWorker = 0x20000;

// One configured connection of the mail service. Every setter changes nothing when the
// value equals the stored one; otherwise it stores it, marks its change bits (or,
// while loading, clears them) and, outside loading, tells the item's list.
// User name, password and role are stored encoded with the stored-secret encoder;
// the AccessToken operations pass the stored (encoded) texts unchanged.
class IConnectionItem {
  public:
    virtual ~IConnectionItem() = default;

    virtual TGUID GetGUID() const = 0;
    virtual void SetGUID(const TGUID& aValue) = 0;
    virtual std::string GetDatabaseFileName() const = 0;
    virtual void SetDatabaseFileName(const std::string& aValue) = 0;
    virtual std::string GetServerName() const = 0;
    virtual void SetServerName(const std::string& aValue) = 0;
    virtual std::string GetUserName() const = 0;  // decoded
    virtual void SetUserName(const std::string& aValue) = 0;
    virtual std::string GetPassword() const = 0;  // decoded
    virtual void SetPassword(const std::string& aValue) = 0;
    virtual std::string GetRole() const = 0;  // decoded
    virtual void SetRole(const std::string& aValue) = 0;
    virtual std::string GetAccessTokenA() const = 0;  // user name as stored
    virtual void SetAccessTokenA(const std::string& aValue) = 0;
    virtual std::string GetAccessTokenB() const = 0;  // password as stored
    virtual void SetAccessTokenB(const std::string& aValue) = 0;
    virtual std::string GetAccessTokenC() const = 0;  // role as stored
    virtual void SetAccessTokenC(const std::string& aValue) = 0;
    virtual std::int64_t GetLastItemSent() const = 0;
    virtual void SetLastItemSent(std::int64_t aValue) = 0;
    virtual std::int32_t GetLockCount() const = 0;
    virtual void SetLockCount(std::int32_t aValue) = 0;
    virtual std::int64_t GetState() const = 0;
    virtual void SetState(std::int64_t aValue) = 0;
    virtual TConnectionsList* GetList() const = 0;
    // Moves the item into the list (appended) or, with nullptr, out of any list.
    virtual void SetList(TConnectionsList* aList) = 0;
    // Position in its list by identity, -1 without a list.
    virtual int GetIndex() const = 0;
    virtual TConnectionItemChangedProperties GetChangedProperties() const = 0;
    // Replaces the whole set; notifies nobody.
    virtual void SetChangedProperties(TConnectionItemChangedProperties aValue) = 0;
    // The GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case: the registry key.
    virtual std::string GetConnectionKey() const = 0;
    virtual std::int32_t GetSendReconnectTimeoutSec() const = 0;
    virtual void SetSendReconnectTimeoutSec(std::int32_t aValue) = 0;
    virtual std::int32_t GetReceiveReconnectTimeoutSec() const = 0;
    virtual void SetReceiveReconnectTimeoutSec(std::int32_t aValue) = 0;
    virtual std::int32_t GetSendIntervalMinutes() const = 0;
    virtual void SetSendIntervalMinutes(std::int32_t aValue) = 0;
    virtual std::int32_t GetReceiveIntervalMinutes() const = 0;
    virtual void SetReceiveIntervalMinutes(std::int32_t aValue) = 0;
    // The item's own list (not a copy); changing it marks ciRestPeriods.
    virtual TRestingTime_List& GetRestingPeriods() = 0;
    virtual const TRestingTime_List& GetRestingPeriods() const = 0;
    // The name, or the connection key when the name is empty.
    virtual std::string GetConnectionName() const = 0;
    virtual void SetConnectionName(const std::string& aValue) = 0;
    virtual std::string GetBrokerServerName() const = 0;
    virtual void SetBrokerServerName(const std::string& aValue) = 0;
    virtual std::int32_t GetBrokerServerPort() const = 0;
    virtual void SetBrokerServerPort(std::int32_t aValue) = 0;
    // The connection XML; its bytes as text through the ANSI code page (one
    // character per byte), so SetXML(GetXML()) reads the very same bytes.
    virtual std::string GetXML() const = 0;
    virtual void SetXML(const std::string& aValue) = 0;
    // SHA-256 of the connection XML's bytes, 64 upper-case hexadecimal digits.
    virtual std::string GetXMLHash() const = 0;
    // Broker name not empty and broker port above 0.
    virtual bool GetBrokerEnabled() const = 0;
    // Writes the connection XML at the stream's position.
    virtual void SaveToStream(TStream& aStream) const = 0;
    // Reads the connection XML from the whole stream (its position is kept).
    virtual void LoadFromStream(TStream& aStream) = 0;
    // Creates or truncates the file (EFCreateError) / reads it (EFOpenError).
    virtual void SaveToFile(const std::string& aFileName) const = 0;
    virtual void LoadFromFile(const std::string& aFileName) = 0;
    virtual void BeginLoad() = 0;
    virtual void EndLoad() = 0;  // not below 0

  private:
    template <typename, typename>
    friend class TSettingsItemList;
    // The list tells the item that it left it; no notification, no membership change
    // of its own.
    virtual void ListChanged(TConnectionsList* aList) = 0;
};

using IConnectionItemPtr = std::shared_ptr<IConnectionItem>;

}  // namespace vexa

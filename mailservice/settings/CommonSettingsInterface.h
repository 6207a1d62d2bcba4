#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexa {

class TConnectionsList;

// The general values of the mail service that can disagree with the registry; the
// value is the bit number in TCommonSettingsChangedProperties.
enum TCommonSettingsChangedProperty : std::uint8_t {
    cpConnections = 0,
    cpMainThreadIntervalMSec = 1,
    cpMainThreadState = 2,
    cpExtendedLogging = 3,
    cpWorkingDirectory = 4,
    cpConnectionTimeOut = 5,
    cpRemoteServicePort = 6,
};

// A set of TCommonSettingsChangedProperty (bit n = member n).
using TCommonSettingsChangedProperties = std::uint8_t;

constexpr TCommonSettingsChangedProperties CommonSettingsBit(TCommonSettingsChangedProperty aProperty) {
    return static_cast<TCommonSettingsChangedProperties>(1u << aProperty);
}
constexpr bool HasCommonSettingsBit(TCommonSettingsChangedProperties aSet, TCommonSettingsChangedProperty aProperty) {
    return (aSet & CommonSettingsBit(aProperty)) != 0;
}
// All seven members: the change set of a new object.
constexpr TCommonSettingsChangedProperties cpAllCommonSettings = 0x7F;

// Bit of the common state that is set while a send or receive main thread runs.
constexpr std::int64_t MailServiceRunningState = 0x10000;

// What SaveOwnChanges left as another process had saved it since the object loaded.
struct TCommonSettingsSaveConflicts {
    // Keys of the connections whose changes were not written (the connection changed
    // or was deleted meanwhile), and the general values likewise.
    std::vector<std::string> Connections;
    TCommonSettingsChangedProperties CommonValues = 0;
    bool Empty() const { return Connections.empty() && CommonValues == 0; }
};

// A connection whose registry key could not be read when the settings were loaded (a
// value of the wrong type, no GUID, ...): it is not in the list and never written.
struct TUnreadableConnection {
    std::string KeyName;
    std::string Reason;
};

// The mail service's general settings with its connections, built afresh from the
// registry for every use (MailService_Common_Settings). A writable object writes what
// is missing in the registry or was changed in this object when it is saved; the last
// reference going saves it (a failure there is written to the event log, so a caller
// that must see failures calls Save first). A read-only object never writes; its
// setters change only the values in memory.
class IMailService_Common_Settings {
  public:
    virtual ~IMailService_Common_Settings() = default;

    // The object's own list, not a copy.
    virtual TConnectionsList& GetConnections() = 0;
    // The connections skipped when the object loaded, in key order.
    virtual const std::vector<TUnreadableConnection>& GetUnreadableConnections() const = 0;
    virtual std::int32_t GetMainThreadIntervalMSec() const = 0;
    virtual void SetMainThreadIntervalMSec(std::int32_t aValue) = 0;
    virtual std::int64_t GetMainThreadState() const = 0;
    virtual void SetMainThreadState(std::int64_t aValue) = 0;
    // MainThreadState holds MailServiceRunningState.
    virtual bool GetMailServiceRunning() const = 0;
    virtual void SetExtendedLogging(bool aValue) = 0;
    virtual bool GetExtendedLogging() const = 0;
    // Folder of the mail clients' temporary files; empty: the temporary folder.
    virtual std::string GetWorkingDirectory() const = 0;
    virtual void SetWorkingDirectory(const std::string& aValue) = 0;
    // Seconds, always within 10 .. 600 (the setter clamps).
    virtual std::int32_t GetConnectionTimeOut() const = 0;
    virtual void SetConnectionTimeOut(std::int32_t aValue) = 0;
    virtual std::int32_t GetRemoteServicePort() const = 0;
    virtual void SetRemoteServicePort(std::int32_t aValue) = 0;
    virtual TCommonSettingsChangedProperties GetChangedProperties() const = 0;
    // Replaces the whole set.
    virtual void SetChangedProperties(TCommonSettingsChangedProperties aValue) = 0;
    // The first IPv4 address of the local machine's network adapters.
    virtual std::string GetLocalIP() const = 0;

    virtual bool GetReadOnly() const = 0;
    // Writes the missing and changed values now (nothing for a read-only object) and
    // raises the registry's error when that fails; the change bits then stay, and
    // nothing of this save is in the registry.
    virtual void Save() = 0;
    // For an editor that holds the object a long time: reads the registry again and
    // writes only what was changed in this object since it loaded (or last saved), and
    // of that nothing another process changed meanwhile. A connection with such a
    // conflict keeps all of the other process's values (a deleted one stays deleted, a
    // connection deleted here but changed there stays), a general value likewise; this
    // object takes the stored values then. Missing values are filled in as by Save.
    // Raises the registry's error like Save; nothing of the save is written then.
    virtual TCommonSettingsSaveConflicts SaveOwnChanges() = 0;
};

using IMailService_Common_SettingsPtr = std::shared_ptr<IMailService_Common_Settings>;

}  // namespace vexa

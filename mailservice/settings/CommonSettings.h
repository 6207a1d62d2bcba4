#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/StoredCommon.h"
#include "mailservice/settings/StoredConnection.h"
#include "mailservice/settings/StoredSettings.h"

namespace vexa {

namespace platform {
class Registry;
}

// The mail service's settings under HKLM "Software\VEXA Software\MailService"
// (layout in CommonSettingsRegistryLayout.h). Loaded when made; a writable object
// saves when its last reference goes (see IMailService_Common_Settings).
//
// What the save writes, so that objects of several processes and threads can work on
// the registry side by side:
//  - a general or connection value only when it is missing in the registry or was
//    changed in this object; the running bits ("State") are merged: only the bits this
//    object changed are changed, so two workers that set their bits at the same time
//    both keep them;
//  - the key of a connection only when the connection is new in this object: a
//    connection that another process deleted since this object loaded stays deleted;
//  - a connection's resting periods only when they changed in this object and differ
//    from the stored ones (or its "RestPeriods" key is missing): other connections'
//    periods are never touched;
//  - all of it in one registry transaction (a reader sees the save whole or not at
//    all; a failed save leaves the registry and the change bits as they were).
// The branch is read in one pass and shared while the registry stays unchanged
// (ReadStoredSettings); the connection items are made only when the object's list is
// first asked for, so an object used for a general value costs no connection.
// A connection or resting period whose key cannot be read (no GUID, a value of the
// wrong type, a missing period value) is skipped with a warning in the event log and
// never written by this object; an unreadable general value is logged, kept in the
// registry and left at its default in memory.
class TMailService_Common_Settings final : public IMailService_Common_Settings {
  public:
    explicit TMailService_Common_Settings(bool aReadOnly);
    // A writable object with changes saves; a failure is written to the event log.
    ~TMailService_Common_Settings() override;
    TMailService_Common_Settings(const TMailService_Common_Settings&) = delete;
    TMailService_Common_Settings& operator=(const TMailService_Common_Settings&) = delete;

    TConnectionsList& GetConnections() override {
        BuildConnections();
        return FConnections;
    }
    const std::vector<TUnreadableConnection>& GetUnreadableConnections() const override {
        return FUnreadableConnections;
    }
    std::int32_t GetMainThreadIntervalMSec() const override { return FMainThreadIntervalMSec; }
    void SetMainThreadIntervalMSec(std::int32_t aValue) override;
    std::int64_t GetMainThreadState() const override { return FMainThreadState; }
    void SetMainThreadState(std::int64_t aValue) override;
    bool GetMailServiceRunning() const override { return (FMainThreadState & MailServiceRunningState) != 0; }
    void SetExtendedLogging(bool aValue) override;
    bool GetExtendedLogging() const override { return FExtendedLogging; }
    std::string GetWorkingDirectory() const override { return FWorkingDirectory; }
    void SetWorkingDirectory(const std::string& aValue) override;
    std::int32_t GetConnectionTimeOut() const override { return FConnectionTimeOut; }
    void SetConnectionTimeOut(std::int32_t aValue) override;
    std::int32_t GetRemoteServicePort() const override { return FRemoteServicePort; }
    void SetRemoteServicePort(std::int32_t aValue) override;
    TCommonSettingsChangedProperties GetChangedProperties() const override { return FChangedProperties; }
    void SetChangedProperties(TCommonSettingsChangedProperties aValue) override { FChangedProperties = aValue; }
    std::string GetLocalIP() const override;
    bool GetReadOnly() const override { return FReadOnly; }
    void Save() override;
    TCommonSettingsSaveConflicts SaveOwnChanges() override;

    static constexpr std::int32_t DefaultMainThreadIntervalMSec = 15000;
    static constexpr std::int32_t DefaultConnectionTimeOut = 60;
    static constexpr std::int32_t MinConnectionTimeOut = 10;
    static constexpr std::int32_t MaxConnectionTimeOut = 600;
    // The value within MinConnectionTimeOut to MaxConnectionTimeOut, as the setter keeps it.
    static std::int32_t ClampConnectionTimeOut(std::int32_t aValue);
    static constexpr std::int32_t DefaultRemoteServicePort = 3056;

  private:
    // What the registry held for a connection when this object loaded (or last saved)
    // it, and the values the item had then.
    struct TLoadedConnection {
        std::optional<std::int64_t> State;
        TStoredConnection Stored;
        TStoredConnection Values;
    };

    void Load();
    // Makes the items of the loaded connections (once).
    void BuildConnections();
    // Something of this object is not yet in the registry.
    bool HasUnsavedChanges() const;
    // The saves judge what is due by what is stored (aStored: read in their write
    // transaction) and write through aReg only that.
    void SaveCommon(platform::Registry& aReg, const TStoredSettings& aStored);
    void SaveConnection(platform::Registry& aReg, const TStoredSettings& aStored, IConnectionItem& aItem,
                        std::map<std::string, TLoadedConnection>& aLoaded);
    // Makes the main key and its "Common" and "Connections" keys where missing and
    // reads the branch: the first step of every save, in its write transaction.
    static TStoredSettingsPtr ReadBranchForSave(platform::Registry& aReg);
    // The general values in memory.
    TStoredCommon CurrentCommon() const;
    void AssignCommon(const TStoredCommon& aStored, TCommonSettingsChangedProperties aValues);
    void Include(TCommonSettingsChangedProperty aProperty) { FChangedProperties |= CommonSettingsBit(aProperty); }
    void Exclude(TCommonSettingsChangedProperty aProperty) {
        FChangedProperties &= static_cast<TCommonSettingsChangedProperties>(~CommonSettingsBit(aProperty));
    }

    TCommonSettingsChangedProperties FChangedProperties = cpAllCommonSettings;
    bool FReadOnly;
    std::int32_t FMainThreadIntervalMSec = DefaultMainThreadIntervalMSec;
    TConnectionsList FConnections;
    std::int64_t FMainThreadState = 0;
    bool FExtendedLogging = false;
    std::string FWorkingDirectory;
    std::int32_t FConnectionTimeOut = DefaultConnectionTimeOut;
    std::int32_t FRemoteServicePort = DefaultRemoteServicePort;

    // The branch as loaded; the items are made from it on first use.
    TStoredSettingsPtr FStored;
    bool FConnectionsBuilt = false;

    // Load state for the save: the common "State" as loaded, the connections loaded
    // (registry-folded key name -> what was read) and the keys skipped as unreadable.
    std::optional<std::int64_t> FLoadedMainThreadState;
    // The "Common" key and the general values in memory as loaded (or last saved).
    TStoredCommon FLoadedCommon;
    TStoredCommon FLoadedCommonValues;
    std::map<std::string, TLoadedConnection> FLoadedConnections;
    std::set<std::string> FSkippedConnections;
    std::vector<TUnreadableConnection> FUnreadableConnections;
};

}  // namespace vexa

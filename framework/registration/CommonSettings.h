#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/registration/CommonSettingsInterfaces.h"

namespace vexa {

class TVEXAServices_ServiceItems;

// The registration list under HKLM "Software\VEXA Software\VEXAServiceGuardian",
// key "MonitoredServices", one subkey per service named by its GUID:
//   default value  REG_SZ     the GUID text (upper case, braces)
//   ServiceToken   REG_SZ     the name as stored secret (TPasswordTools)
//   ServiceName    REG_SZ     the plain name (written, never read)
//   State          REG_DWORD  bit 0: the guardian keeps the service running
//   Properties     REG_DWORD  bit 0: kill a process that outlives its stop;
//                             bit 1: the program has a settings window
//   ServiceVersion REG_SZ     file version of the program, "N/A" when unknown
//                             (not in the guardian's build)
//
// Loaded when made. An entry that cannot be read (a default value that is no GUID or
// does not match its key name, a value of the wrong type) is skipped with a warning in
// the event log (unless the caller reports GetSkippedEntries itself); it neither hides the other entries nor is ever written by this
// object. An entry without default value takes its GUID from its key name.
//
// Save writes, in one registry transaction, only what is missing, flagged or
// different; State only when missing or flagged, so the guardian's state survives a
// service's save. Load and Save of one process are serialised.
class TVEXAServices_Common_Settings : public IVEXAServices_Common_Settings {
public:
    TVEXAServices_Common_Settings(std::string aMachineName, bool aReadOnly, TRegistrationListBuild aBuild,
                                  bool aLogSkipped = true);
    // Saves when anything changed since the last save (construction counts); a failure
    // is written to the event log.
    ~TVEXAServices_Common_Settings() override;
    TVEXAServices_Common_Settings(const TVEXAServices_Common_Settings&) = delete;
    TVEXAServices_Common_Settings& operator=(const TVEXAServices_Common_Settings&) = delete;

    std::string GetMachineName() const override { return FMachineName; }
    IVEXAServices_ServiceItemsPtr GetServiceItems() const override;
    void Save() override;
    bool GetReadOnly() const override { return FReadOnly; }
    TRegistrationListBuild GetBuild() const override { return FBuild; }
    std::map<std::string, std::string> GetSkippedEntries() const override { return FSkippedEntries; }

    TVEXAServices_Common_Settings_ChangedProperties GetChangedProperties() const { return FChangedProperties; }

private:
    void Load();
    bool isMalformed(const std::string& guidText) const;

    std::string FMachineName;
    TVEXAServices_Common_Settings_ChangedProperties FChangedProperties;
    bool FReadOnly;
    TRegistrationListBuild FBuild;
    std::shared_ptr<TVEXAServices_ServiceItems> FServiceItems;
    std::set<std::string> FMalformedEntries;  // folded key names of skipped entries
    std::map<std::string, std::string> FSkippedEntries;  // key name -> reason
    bool FLogSkipped;
};

}  // namespace vexa

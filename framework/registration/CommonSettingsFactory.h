#pragma once
#include <string>

#include "framework/registration/CommonSettingsInterfaces.h"

namespace vexa {

// Makes and loads a new registration list object on every call (nothing is cached).
class TVexaServices_Common_Settings_Factory {
public:
    TVexaServices_Common_Settings_Factory() = delete;

    // The services' build on the registry of aMachineName (empty: the machine of the
    // REMOTE_MACHINE switch, else this one). An unreachable machine raises
    // ERegistryException.
    static IVEXAServices_Common_SettingsPtr VEXAServices_Common_Settings(const std::string& aMachineName,
                                                                         bool aReadOnly);
    // The same on the machine named by the REMOTE_MACHINE switch (this one without it).
    static IVEXAServices_Common_SettingsPtr VEXAServices_Common_Settings(bool aReadOnly);
};

// The guardian's build (see TRegistrationListBuild): always this machine's registry.
// Without aLogSkipped, unreadable entries are only listed (GetSkippedEntries), for a
// caller that reads the list often and reports each such entry once.
IVEXAServices_Common_SettingsPtr GuardianServices_Common_Settings(bool aReadOnly, bool aLogSkipped = true);

}  // namespace vexa

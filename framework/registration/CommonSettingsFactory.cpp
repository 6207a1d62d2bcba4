#include "framework/registration/CommonSettingsFactory.h"

#include "framework/registration/CommonSettings.h"
#include "framework/service/ServicesTools.h"

namespace vexa {

IVEXAServices_Common_SettingsPtr TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(
    const std::string& aMachineName, bool aReadOnly) {
    return std::make_shared<TVEXAServices_Common_Settings>(aMachineName, aReadOnly, TRegistrationListBuild::Services);
}

IVEXAServices_Common_SettingsPtr TVexaServices_Common_Settings_Factory::VEXAServices_Common_Settings(bool aReadOnly) {
    return VEXAServices_Common_Settings(TVEXA_Services_Tools::RemoteMachine(), aReadOnly);
}

IVEXAServices_Common_SettingsPtr GuardianServices_Common_Settings(bool aReadOnly, bool aLogSkipped) {
    return std::make_shared<TVEXAServices_Common_Settings>(std::string(), aReadOnly, TRegistrationListBuild::Guardian,
                                                           aLogSkipped);
}

}  // namespace vexa

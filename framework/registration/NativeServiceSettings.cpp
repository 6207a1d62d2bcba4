#include "framework/registration/NativeServiceSettings.h"

#include "framework/service/ServicesTools.h"

namespace vexa {

std::uint32_t TVEXANativeServiceSettings::RegAccess(bool aReadOnly) {
    return (aReadOnly ? platform::KEY_READ : (platform::KEY_READ | platform::KEY_WRITE)) | platform::KEY_WOW64_64KEY;
}

platform::Registry TVEXANativeServiceSettings::CreateRegistry(const std::string& aMachineName, bool aReadOnly,
                                                              platform::RootKey aRootKey,
                                                              TRegistrationListBuild aBuild) {
    const platform::RegAccess access = platform::regAccessFromMask(RegAccess(aReadOnly));
    if (aBuild == TRegistrationListBuild::Guardian) return platform::Registry(aRootKey, access);
    const std::string machine = !aMachineName.empty() ? aMachineName : TVEXA_Services_Tools::RemoteMachine();
    // An unreachable machine raises here: working on the local list instead would
    // register the service on the wrong machine without anyone noticing.
    return platform::Registry::connect(machine, aRootKey, access);
}

}  // namespace vexa

#pragma once
#include <cstdint>
#include <string>

#include "framework/registration/CommonSettingsInterfaces.h"
#include "platform/registry/Registry.h"

namespace vexa {

// Registry objects of the registration list.
class TVEXANativeServiceSettings {
public:
    TVEXANativeServiceSettings() = delete;

    // KEY_READ | KEY_WRITE (0x2001F) or, read-only, KEY_READ (0x20019); each with the
    // 64-bit view flag KEY_WOW64_64KEY (0x100).
    static std::uint32_t RegAccess(bool aReadOnly);

    // A registry object with RegAccess(aReadOnly) on aRootKey: of the machine aMachineName
    // when not empty, else of the machine named by the REMOTE_MACHINE switch, else the
    // local one. A machine whose registry cannot be reached raises ERegistryException;
    // it never falls back to the local registry. The guardian's build is always local.
    static platform::Registry CreateRegistry(const std::string& aMachineName, bool aReadOnly,
                                             platform::RootKey aRootKey,
                                             TRegistrationListBuild aBuild = TRegistrationListBuild::Services);
};

}  // namespace vexa

#include "framework/servicehelper/GuardianServiceHelper.h"

#include "framework/servicehelper/ServiceHelper.h"

namespace vexa {

void TGuardian_ServiceHelper::SetEventSource(const platform::Service& aService) {
    TVEXA_Services_ServiceHelper::UseRegistry([&](platform::Registry& reg) {
        reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
        bool opened = false;
        try {
            opened = reg.OpenKey(TVEXA_Services_ServiceHelper::EventSourceKey(aService.Name()), true);
        } catch (const platform::ERegistryException&) {
        }
        if (!opened) return;
        reg.transaction([&] {
            reg.WriteInteger("CategoryCount", 1);
            reg.WriteInteger("TypesSupported", 7);
        });
    });
}

void TGuardian_ServiceHelper::SetDescription(const platform::Service& aService, const std::string& aDescription) {
    TVEXA_Services_ServiceHelper::SetDescription(aService, aDescription);
}

}  // namespace vexa

#include "platform/service/ServiceManager.h"

#include "platform/service/LocalServiceManager.h"

namespace vexa::platform {

std::unique_ptr<ServiceManager> OpenServiceManager(std::string_view machine) {
    // Another machine's manager is out of reach; it must never be mistaken for ours.
    if (!machine.empty()) return nullptr;
    return std::make_unique<LocalServiceManager>();
}

}  // namespace vexa::platform

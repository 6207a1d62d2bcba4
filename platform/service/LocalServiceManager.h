#pragma once
#include "platform/service/ServiceManager.h"

namespace vexa::platform {

// This machine's service control manager: service records in the registry layer under
// HKLM "SYSTEM\CurrentControlSet\Services\<name>" (ImagePath, DisplayName,
// Description, Start, Type), processes tracked by the status files of
// ServiceStatusFile. Start spawns the program detached (SpawnDetached) with its output
// as ServiceOutput says; Stop sends SIGTERM to the verified process.
class LocalServiceManager : public ServiceManager {
public:
    static constexpr const char* ServicesKey = "\\SYSTEM\\CurrentControlSet\\Services";

    bool Exists(std::string_view name) override;
    void Install(std::string_view name, const ServiceConfig& config) override;
    void Uninstall(std::string_view name) override;
    std::optional<ServiceConfig> QueryConfig(std::string_view name) override;
    bool SetDescription(std::string_view name, std::string_view description) override;
    std::optional<ServiceStatus> QueryStatus(std::string_view name) override;
    StartResult Start(std::string_view name, std::stop_token stop = {}) override;
    bool Control(std::string_view name, ServiceControlCode code) override;
};

}  // namespace vexa::platform

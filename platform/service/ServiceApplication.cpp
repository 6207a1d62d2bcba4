#include "platform/service/ServiceApplication.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/service/ProgramArgs.h"
#include "platform/service/ServiceManager.h"

namespace vexa::platform {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool ServiceApplication::HasSwitch(std::string_view name) {
    for (const auto& p : ProgramArgs::Params())
        if (p.size() > 1 && (p[0] == '-' || p[0] == '/') && equalsIgnoreCase(std::string_view(p).substr(1), name))
            return true;
    return false;
}

bool ServiceApplication::HasOwnSwitch() { return HasSwitch("INSTALL") || HasSwitch("UNINSTALL") || HasSwitch("SILENT"); }

bool ServiceApplication::Install(Service& service, bool silent) {
    try {
        auto manager = OpenServiceManager();
        std::string path = ProgramArgs::ProgramPath();
        if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
        ServiceConfig config;
        config.binaryPath = path;
        config.displayName = service.DisplayName();
        config.startType = service.StartType();
        manager->Install(service.Name(), config);
        service.OnAfterInstall();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Service \"%s\" failed to install with error: \"%s\"\n", service.Name().c_str(),
                     e.what());
        return false;
    }
    if (!silent) std::printf("Service installed successfully\n");
    return true;
}

bool ServiceApplication::Uninstall(Service& service, bool silent) {
    try {
        auto manager = OpenServiceManager();
        service.OnBeforeUninstall();
        manager->Uninstall(service.Name());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Service \"%s\" failed to uninstall with error: \"%s\"\n", service.Name().c_str(),
                     e.what());
        return false;
    }
    if (!silent) std::printf("Service uninstalled successfully\n");
    return true;
}

int ServiceApplication::Run(Service& service) {
    bool silent = HasSwitch("SILENT");
    if (HasSwitch("INSTALL")) return Install(service, silent) ? 0 : 1;
    if (HasSwitch("UNINSTALL")) return Uninstall(service, silent) ? 0 : 1;
    return service.Run();
}

void ServiceApplication::EndUnlessThreadsEnded(const std::function<bool()>& aThreadsEnded, int aCode) {
    bool ended = false;
    try {
        ended = aThreadsEnded();
    } catch (...) {
    }
    if (ended) return;
    std::fflush(nullptr);
    ::_exit(aCode);
}

}  // namespace vexa::platform

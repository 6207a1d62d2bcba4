#include "mailservice/service/MailServiceProgram.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "framework/firebird/VEXAServerLibrary.h"
#include "framework/process/ApplicationParamList.h"
#include "framework/service/ServicesTools.h"
#include "mailservice/service/MailService.h"
#include "mailservice/service/MailServiceRegistration.h"
#include "platform/service/ServiceApplication.h"
#include "terminalscan/RemoteSession.h"

namespace vexa {

namespace {

int runService() {
    // Process-wide values and the start parameters (which write the environment) are
    // made here, before any thread runs.
    RegisterVEXAServerLibrary();
    InitializeIpRemote();
    ApplicationParamList();
    int code = 0;
    {
        TVEXA_MailService service;
        code = platform::ServiceApplication::Run(service);
        if (service.ThreadsLeftRunning()) {
            // A thread that overran the stop bound must not see the process's objects
            // destroyed under it; its work is cut off as the process ends.
            std::fflush(nullptr);
            ::_exit(code);
        }
    }
    FreeApplicationParamList();
    return code;
}

}  // namespace

int RunMailServiceProgram(const std::function<int()>& aRunSettingsWindow) {
    try {
        if (TVEXA_Services_Tools::ConfigMode()) return aRunSettingsWindow();
        if (TVEXA_Services_Tools::VEXARegisterMode()) {
            TVEXA_MailServiceRegistration::RegisterService();
            return 0;
        }
        if (TVEXA_Services_Tools::VEXAUnregisterMode()) {
            TVEXA_MailServiceRegistration::UnRegisterService();
            return 0;
        }
        return runService();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexa_mail_service: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vexa_mail_service: unknown error\n");
    }
    return 1;
}

}  // namespace vexa

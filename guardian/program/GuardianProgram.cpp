#include "guardian/program/GuardianProgram.h"

#include <iostream>

#include "framework/service/ServicesTools.h"
#include "guardian/program/GuardianSwitches.h"
#include "guardian/program/MonitoredStateSwitch.h"
#include "guardian/service/GuardianService.h"
#include "platform/service/ServiceApplication.h"

namespace vexa {

namespace {

int openWindow(const std::function<int()>& aOpener) {
    if (aOpener) return aOpener();
    std::cerr << "This program has no windows.\n";
    return 1;
}

int fail(const std::string& aMessage) {
    std::cerr << aMessage << '\n';
    return 1;
}

}  // namespace

int RunGuardianProgram(const TGuardianWindowOpeners& aWindows) {
    const std::string guardian = TVEXA_Services_Guardian::ServiceName;
    try {
        if (TGuardianSwitches::HelpMode()) return openWindow(aWindows.Help);
        if (TGuardianSwitches::StopMode()) {
            // The guardian may still be stopping its services when the waits run out.
            if (!TVEXA_Services_Tools::ServiceStop(guardian, std::string(), false))
                return fail(guardian + " has not stopped yet");
            return 0;
        }
        if (TGuardianSwitches::StartMode()) {
            if (!TVEXA_Services_Tools::ServiceStart(guardian, std::string()))
                return fail(guardian + " could not be started");
            return 0;
        }
        if (auto value = TGuardianSwitches::DisableMode()) {
            ChangeMonitoredState(*value, false);
            return 0;
        }
        if (auto value = TGuardianSwitches::EnableMode()) {
            ChangeMonitoredState(*value, true);
            return 0;
        }
        if (TVEXA_Services_Tools::ConfigMode()) return openWindow(aWindows.Overview);

        TVEXA_Services_Guardian service;
        return platform::ServiceApplication::Run(service);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace vexa

#include "guardian/program/GuardianProgram.h"

#include <signal.h>

#include <cerrno>
#include <iostream>

#include "framework/service/CommandLineAnswer.h"
#include "framework/service/ServicesTools.h"
#include "guardian/program/GuardianSwitches.h"
#include "guardian/program/MonitoredStateSwitch.h"
#include "guardian/service/GuardianService.h"
#include "platform/service/Display.h"
#include "platform/service/ServiceApplication.h"
#include "platform/service/ServiceStatusFile.h"

namespace vexa {

namespace {

constexpr const char* kProgram = "vexaservicesguardian";

// What the service application adds to the help window's switches.
constexpr const char* kServiceApplicationSwitches =
    "Without a parameter the program runs the guardian service VEXA_Services_Guardian in the\n"
    "foreground (stopped by SIGTERM, SIGINT or SIGHUP).\n"
    "/INSTALL [/SILENT], /UNINSTALL [/SILENT]  enter or remove the guardian's service record\n"
    "--help, -h  show this list";

int openWindow(const std::function<int()>& aOpener, const char* aWindow) {
    if (!aOpener) {
        std::cerr << "This program has no windows.\n";
        return 1;
    }
    if (platform::RefuseWithoutDisplay(kProgram, aWindow)) return 1;
    return aOpener();
}

int fail(const std::string& aMessage) {
    std::cerr << aMessage << '\n';
    return 1;
}

bool ownSwitchGiven() {
    return TGuardianSwitches::HelpMode() || TGuardianSwitches::StopMode() || TGuardianSwitches::StartMode() ||
           TGuardianSwitches::DisableMode() || TGuardianSwitches::EnableMode() || TVEXA_Services_Tools::ConfigMode() ||
           platform::ServiceApplication::HasOwnSwitch();
}

}  // namespace

int RunGuardianProgram(const TGuardianWindowOpeners& aWindows) {
    const std::string guardian = TVEXA_Services_Guardian::ServiceName;
    try {
        const std::string helpText = aWindows.HelpText ? aWindows.HelpText() : std::string();
        if (auto answered = AnswerHelpOrUnknownSwitch(
                kProgram, helpText + (helpText.empty() ? "" : "\n\n") + kServiceApplicationSwitches,
                ownSwitchGiven()))
            return *answered;
        if (TGuardianSwitches::HelpMode()) {
            if (!platform::DisplayAvailable() && !helpText.empty()) {
                std::cout << helpText << std::endl;
                return 0;
            }
            return openWindow(aWindows.Help, "help window");
        }
        if (TGuardianSwitches::StopMode()) {
            // Without a status to read and no process that holds the guardian, nothing
            // says whether one runs: never a success without a stop.
            const std::uint32_t running = TVEXA_Services_Tools::ServiceProcessID(guardian, std::string());
            if (running == 0 && !platform::ServiceStatusFile::ReadRaw(guardian))
                return fail(guardian + ": cannot find the running guardian (its status " +
                            platform::ServiceStatusFile::PathFor(guardian).string() + " cannot be read)");
            // A guardian of another user (its unit's) takes no stop request from this one:
            // said at once instead of asking in vain until the requests run out.
            if (running != 0 && ::kill(static_cast<pid_t>(running), 0) != 0 && errno == EPERM)
                return fail(guardian + " runs as another user in process " + std::to_string(running) +
                            ", which this user may not stop: stop it as that user or through its unit");
            // The guardian may still be stopping its services when the waits run out.
            if (!TVEXA_Services_Tools::ServiceStop(guardian, std::string(), false))
                return fail(guardian + " has not stopped yet");
            return 0;
        }
        if (TGuardianSwitches::StartMode()) {
            platform::StartResult result;
            if (!TVEXA_Services_Tools::ServiceStart(guardian, std::string(), {}, {}, &result))
                return fail(guardian + " could not be started" + (result.refusal.empty() ? "" : ": " + result.refusal));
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
        if (TVEXA_Services_Tools::ConfigMode()) return openWindow(aWindows.Overview, "overview window");

        TVEXA_Services_Guardian service;
        const int code = platform::ServiceApplication::Run(service);
        platform::ServiceApplication::EndUnlessThreadsEnded([&] { return service.ThreadsEnded(); }, code);
        return code;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace vexa

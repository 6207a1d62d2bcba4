/*
 * Turns the command line into one outcome: a help or unknown-switch answer, the settings window, a
 * change to the guardian's list, or the service application. RunMailServiceProgram tests for them
 * in that order and returns at the first match, so runService is reached only when none of the
 * others applied. Only runService creates the service object and the process-wide values around
 * it. An exception from any of these paths ends in the handlers of RunMailServiceProgram and gives
 * exit code 1.
 */
#include "mailservice/service/MailServiceProgram.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "framework/firebird/VEXAServerLibrary.h"
#include "framework/process/ApplicationParamList.h"
#include "framework/service/CommandLineAnswer.h"
#include "framework/service/ServicesTools.h"
#include "mailservice/service/MailService.h"
#include "mailservice/service/MailServiceRegistration.h"
#include "platform/service/Display.h"
#include "platform/service/ProgramArgs.h"
#include "platform/service/ServiceApplication.h"
#include "platform/text/UpperCase.h"
#include "terminalscan/RemoteSession.h"

namespace vexa {

namespace {

// INSTALL and UNINSTALL also come through here, since ServiceApplication::Run handles them, so a
// service object exists for them too.
int runService() {
    // Process-wide values and the start parameters (which write the environment) are
    // made here, before any thread runs.
    RegisterVEXAServerLibrary();
    InitializeIpRemote();
    ApplicationParamList();
    int code = 0;
    {
        // The inner block bounds the service's lifetime: its destructor frees the thread objects,
        // so it may run only after the check below, and it runs before the parameter list is
        // freed.
        TVEXA_MailService service;
        code = platform::ServiceApplication::Run(service);
        // A thread left at the stop bound ends the process here, before the client
        // library's exit handlers could shut the engine down under its database call.
        platform::ServiceApplication::EndUnlessThreadsEnded([&] { return service.ThreadsEnded(); }, code);
    }
    FreeApplicationParamList();
    return code;
}

constexpr const char* kProgram = "vexa_mail_service";

constexpr const char* kSwitchList =
    "vexa_mail_service [<switch>]\n"
    "\n"
    "Without a switch the program runs the service VEXA_MailService in the foreground\n"
    "(stopped by SIGTERM, SIGINT or SIGHUP). The first switch in this order decides (case\n"
    "ignored, \"/\" or \"-\" before the name):\n"
    "\n"
    "/CONFIGSERVICE, /CONFIGSERVER  open the settings window\n"
    "/VEXAREG                       enter the service in the guardian's list\n"
    "/VEXAUNREG                     remove the service from the guardian's list\n"
    "/REMOTE_MACHINE:<name>         with /VEXAREG or /VEXAUNREG: the list of that machine\n"
    "/INSTALL [/SILENT]             enter the service's record with this program's path\n"
    "/UNINSTALL [/SILENT]           remove the service's record\n"
    "--help, -h                     show this list\n"
    "\n"
    "The settings window ends with exit code 1 when its save at closing could not be\n"
    "written (a read-only registry), else 0.";

// REMOTE_MACHINE counts as given with any value: it only qualifies VEXAREG / VEXAUNREG.
bool remoteMachineGiven() {
    // Fifteen characters are the prefix plus the 14 of the name, so substr(1, 14) is always full.
    // "/remote_machine:SRV1" matches; what follows the name is not looked at.
    for (const auto& p : platform::ProgramArgs::Params())
        if (p.size() >= 1 + 14 && (p[0] == '-' || p[0] == '/') &&
            platform::SameText(std::string_view(p).substr(1, 14), "REMOTE_MACHINE"))
            return true;
    return false;
}

// A switch newly handled in RunMailServiceProgram must be added here too, because the help and
// unknown-switch check relies on this result.
bool ownSwitchGiven() {
    return TVEXA_Services_Tools::ConfigMode() || TVEXA_Services_Tools::VEXARegisterMode() ||
           TVEXA_Services_Tools::VEXAUnregisterMode() || remoteMachineGiven() ||
           platform::ServiceApplication::HasOwnSwitch();
}

}  // namespace

int RunMailServiceProgram(const std::function<int()>& aRunSettingsWindow) {
    try {
        // The condition tests whether there is an answer, not its value, so an exit code of 0 also
        // ends the program here.
        if (auto answered = AnswerHelpOrUnknownSwitch(kProgram, kSwitchList, ownSwitchGiven())) return *answered;
        if (TVEXA_Services_Tools::ConfigMode())
            return platform::RefuseWithoutDisplay(kProgram, "settings window") ? 1 : aRunSettingsWindow();
        // With both registration switches given, this branch returns first and the entry is not
        // removed.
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
        // Catches what does not derive from std::exception, which would otherwise leave main and
        // terminate the process.
        std::fprintf(stderr, "vexa_mail_service: unknown error\n");
    }
    return 1;
}

}  // namespace vexa

#pragma once
#include <functional>

#include "platform/service/Service.h"

namespace vexa::platform {

// The service application: handles the framework's own switches of the program's
// parameters (ProgramArgs; "-" or "/" first, case ignored): INSTALL enters the service
// in this machine's service control manager (program path = this program, quoted when
// it holds blanks; display name and start type of the service) and calls its
// OnAfterInstall; UNINSTALL calls OnBeforeUninstall and removes it; SILENT suppresses
// the confirmation texts on stdout (errors go to stderr always). Without either
// switch the service runs in the foreground (Service::Run).
class ServiceApplication {
public:
    static int Run(Service& service);
    // Each true on success.
    static bool Install(Service& service, bool silent);
    static bool Uninstall(Service& service, bool silent);
    // True when a parameter is "-name" or "/name" (case ignored).
    static bool HasSwitch(std::string_view name);
    // True when one of the application's own switches (INSTALL, UNINSTALL, SILENT) is given.
    static bool HasOwnSwitch();
    // After a service has run: asks whether all of its threads have ended (an exception
    // counts as no). If not, the process ends here by _exit with aCode: a thread left at
    // its stop bound (the service's log names it) must not see the process's objects
    // destroyed under it, nor libraries' exit handlers (the database client's engine
    // shutdown) run under its call.
    static void EndUnlessThreadsEnded(const std::function<bool()>& aThreadsEnded, int aCode);
};

}  // namespace vexa::platform

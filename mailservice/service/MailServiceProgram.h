#pragma once
#include <functional>

namespace vexa {

// The program body of vexa_mail_service, after the program's parameters are set: the
// first switch that matches decides (case ignored), in this order:
//   CONFIGSERVER / CONFIGSERVICE  the settings window (aRunSettingsWindow), at most once
//   VEXAREG                       enter the service in the guardian's list, end
//   VEXAUNREG                     remove that entry, end
//   otherwise                     the service application: INSTALL / UNINSTALL (with
//                                 SILENT), else the service in the foreground until
//                                 SIGTERM, SIGINT or SIGHUP
// REMOTE_MACHINE names the machine whose guardian list the registration switches use.
// Returns the process's exit code; a failure is written to stderr (and, for the
// service, to the event log) and gives 1.
int RunMailServiceProgram(const std::function<int()>& aRunSettingsWindow);

}  // namespace vexa

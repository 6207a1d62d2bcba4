#pragma once
#include <functional>
#include <string>

namespace vexa {

// The windows the program opens for HELP and CONFIGSERVICE; each returns the exit code.
// They live apart from the program body so that the service modes never need a display.
// HelpText is the help window's text, which HELP prints when there is no display.
struct TGuardianWindowOpeners {
    std::function<int()> Help;
    std::function<int()> Overview;
    std::function<std::string()> HelpText;
};

// The guardian program's body over the parameters in ProgramArgs: "--help" / "-h"
// print the switch list (exit 0); else the first of HELP, STOP, START, DISABLE,
// ENABLE, CONFIGSERVICE that is given is done, or the service application runs for
// its own switches (INSTALL, UNINSTALL, SILENT) or for none at all; parameters none of
// which is a switch of the program start nothing (exit 2, see
// AnswerHelpOrUnknownSwitch). Without a display HELP prints the help text on stdout
// and CONFIGSERVICE fails with "no display". Returns the exit code: 0, or 1 with the
// message on stderr when a step fails.
int RunGuardianProgram(const TGuardianWindowOpeners& aWindows);

}  // namespace vexa

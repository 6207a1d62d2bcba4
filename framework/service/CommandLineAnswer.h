#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// What both service programs answer before they look at their own switches, so that
// no command line starts a service by accident:
// - a parameter "--help" or "-h" (case ignored): the program's switch list on stdout,
//   exit code 0, nothing else done;
// - parameters of which none is one of the program's switches (aOwnSwitchGiven false):
//   "<program>: unknown switch: <parameters>" and the switch list on stderr, exit code
//   2, nothing started;
// - otherwise nullopt: the program goes on with its switches (no parameter at all runs
//   the service, as the service managers rely on).
// Reads the parameters from platform::ProgramArgs.
std::optional<int> AnswerHelpOrUnknownSwitch(std::string_view aProgram, const std::string& aSwitchList,
                                             bool aOwnSwitchGiven);

}  // namespace vexa

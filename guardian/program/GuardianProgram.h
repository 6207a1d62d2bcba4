#pragma once
#include <functional>

namespace vexa {

// The windows the program opens for HELP and CONFIGSERVICE; each returns the exit code.
// They live apart from the program body so that the service modes never need a display.
struct TGuardianWindowOpeners {
    std::function<int()> Help;
    std::function<int()> Overview;
};

// The guardian program's body over the parameters in ProgramArgs: the first of HELP,
// STOP, START, DISABLE, ENABLE, CONFIGSERVICE that is given is done, else the service
// application runs. Returns the exit code: 0, or 1 with the message on stderr when a
// step fails.
int RunGuardianProgram(const TGuardianWindowOpeners& aWindows);

}  // namespace vexa

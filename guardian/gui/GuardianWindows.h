#pragma once

namespace vexa {

// The guardian's windows, each in a window application of its own; a second start
// while one is open brings the open one forward and ends. Return the exit code.
int ShowGuardianHelpWindow();
int ShowGuardianOverviewWindow();

}  // namespace vexa

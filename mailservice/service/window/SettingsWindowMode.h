#pragma once

namespace vexa {

// The settings-window mode: makes the window application and shows the settings window
// unless one runs already on this desktop (then that one comes to the front and this
// returns 0). Returns the event loop's exit code, or 1 when the window's save at closing
// could not be written (a registry the user may not write).
int RunSettingsWindowMode(int& argc, char** argv);

}  // namespace vexa

#pragma once

namespace vexa::platform {

// Whether a window mode of this process can reach a display: Qt's platform plugin
// aborts the process when it finds none, so the window modes ask first. The platform
// Qt would take decides: QT_QPA_PLATFORM when set (a platform that needs no display
// server, such as "offscreen", counts as available), else X11 (DISPLAY) or Wayland
// (WAYLAND_DISPLAY). A local X11 or Wayland display counts only when its socket takes
// a connection; a display on another host is taken on trust.
bool DisplayAvailable();

// A window mode's answer without a display: "<program>: no display: the <window> needs a
// display (DISPLAY or WAYLAND_DISPLAY)" on stderr and true; false (nothing said) when
// DisplayAvailable.
bool RefuseWithoutDisplay(const char* aProgram, const char* aWindow);

}  // namespace vexa::platform

#pragma once

class QWidget;

namespace vexa::ui {

// Keeps a top-level window inside the work area of the screen it is on: a window larger
// than the work area first gives up what it is too large (as far as its minimum size
// allows), then the window is pulled into the work area (a window that still does not
// fit ends at the work area's left and top edges, so its title bar stays reachable).
void KeepInWorkArea(QWidget& window);

}  // namespace vexa::ui

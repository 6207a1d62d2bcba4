#pragma once
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace vexa::ui {

// The frame rectangle of a window brought into a work area: a frame larger than the area
// first gives up what it is too large (not below minimumFrame), then it is shifted in,
// right and bottom edges first, then left and top, so a frame that still does not fit ends
// at the area's left and top edges: its title bar stays on the screen.
QRect FitFrameIntoArea(const QRect& frame, const QSize& minimumFrame, const QRect& area);

// The frame the window manager puts around a top-level window: what the platform reports
// for it; before it reports anything (on X11 the frame comes only once the window is
// mapped), the largest frame of the program's other visible windows, which are decorated
// alike; on X11 without such a window, the style's title bar and border as an estimate.
// Frameless and full-screen windows have none.
QMargins PlacementFrameMargins(const QWidget& window);

// The frame rectangle of a top-level window as it is placed: its geometry grown by
// PlacementFrameMargins, so a window whose frame the window manager has not reported yet
// (on X11 it comes shortly after the window is mapped) counts the frame it will get.
QRect PlacementFrameGeometry(const QWidget& window);

// Places the window so that its frame stands centred over the rectangle `over` (in
// global coordinates), then keeps it in the work area.
void CentreFrameOver(QWidget& window, const QRect& over);

// Keeps a top-level window inside the work area of the screen it is on, frame included
// (FitFrameIntoArea). Maximised, full-screen and minimised windows are left alone.
void KeepInWorkArea(QWidget& window);

}  // namespace vexa::ui

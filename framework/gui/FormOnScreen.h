#pragma once

class QRect;
class QScreen;
class QWidget;

namespace vexa::gui {

// Brings a window back onto a monitor. A maximised window is left alone, a minimised one
// is restored first. With CheckCentre a window whose centre lies on any monitor stays
// where it is; otherwise it is shifted, keeping its size, into the work area of the
// monitor nearest to it (a window larger than the work area ends at its left/top edge).
void EnsureFormOnScreen(QWidget* Form, bool CheckCentre);

// The screen that holds the largest part of the rectangle; nullptr when it lies on none.
const QScreen* ScreenHoldingMostOf(const QRect& r);

}  // namespace vexa::gui

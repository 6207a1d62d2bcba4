/*
 * Moves a window that has left the visible desktop back into the work area of a screen.
 * EnsureFormOnScreen tests the window's centre if asked, lets NearestScreen pick the target and
 * then shifts the frame. NearestScreen prefers the screen with the largest overlap, from
 * ScreenHoldingMostOf, and measures distances only when there is no overlap at all.
 */
#include "framework/gui/FormOnScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <limits>

namespace vexa::gui {

const QScreen* ScreenHoldingMostOf(const QRect& r) {
    const QScreen* best = nullptr;
    long long bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->geometry().intersected(r);
        // The 1LL makes the product 64 bits wide, so large rectangles cannot overflow int.
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        // Being strictly greater, the test keeps the first screen on a tie and never picks one
        // with no overlap.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

namespace {

// Half-open containment, as the platform's monitor bounds (right and bottom excluded).
bool OnScreen(const QRect& bounds, const QPoint& p) {
    // On a screen with left 0 and width 1920, x = 1919 is inside and x = 1920 is not, so adjoining
    // screens never both claim a point.
    return p.x() >= bounds.left() && p.y() >= bounds.top() && p.x() < bounds.left() + bounds.width() &&
           p.y() < bounds.top() + bounds.height();
}

const QScreen* NearestScreen(const QRect& r) {
    const QScreen* best = ScreenHoldingMostOf(r);
    if (best) return best;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // The gap is 0 where the ranges overlap. A window starting at 2000 beside a screen whose
        // right() is 1919 gives 81. Squared distances are enough for comparing, so no root is
        // taken.
        const long long dx = std::max({0, g.left() - r.right(), r.left() - g.right()});
        const long long dy = std::max({0, g.top() - r.bottom(), r.top() - g.bottom()});
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = screen;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

}  // namespace

void EnsureFormOnScreen(QWidget* Form, bool CheckCentre) {
    if (!Form || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (Form->windowState() & Qt::WindowMaximized) return;
    // Clears only the minimised bit, so other state flags survive.
    if (Form->windowState() & Qt::WindowMinimized) Form->setWindowState(Form->windowState() & ~Qt::WindowMinimized);

    // The frame includes the title bar and borders, and move() below positions that same frame.
    QRect r = Form->frameGeometry();
    if (CheckCentre) {
        const QPoint centre(r.left() + r.width() / 2, r.top() + r.height() / 2);
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (OnScreen(screen->geometry(), centre)) return;
        }
    }
    const QScreen* screen = NearestScreen(r);
    if (!screen) return;
    const QRect w = screen->availableGeometry();
    // Uses left plus width because QRect::right() is one less than the true edge.
    const int wRight = w.left() + w.width();
    const int wBottom = w.top() + w.height();
    // Right and bottom are corrected before left and top, so the left/top edge wins. In a work
    // area from 0 to 1920, a window 400 wide at 1800 moves to 1520; one 2000 wide moves to -80 and
    // then to 0.
    if (r.left() + r.width() > wRight) r.moveLeft(wRight - r.width());
    if (r.top() + r.height() > wBottom) r.moveTop(wBottom - r.height());
    if (r.left() < w.left()) r.moveLeft(w.left());
    if (r.top() < w.top()) r.moveTop(w.top());
    Form->move(r.topLeft());
}

}  // namespace vexa::gui

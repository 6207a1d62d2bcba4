/*
 * Places windows by their whole frame rather than their client area. The client geometry is grown
 * by the frame margins, the frame is centred or shifted into the screen's available area, and the
 * same margins are taken off again before setGeometry. CentreFrameOver finishes with
 * KeepInWorkArea, so a centred window is also brought inside the area.
 */
#include "ui/core/WorkArea.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "framework/gui/FormOnScreen.h"

namespace vexa::ui {

namespace {

// The screen that holds most of the frame; the window's own screen when none does.
const QScreen* ScreenOf(const QWidget& window, const QRect& frame) {
    if (const QScreen* best = gui::ScreenHoldingMostOf(frame)) return best;
    if (const QScreen* own = window.screen()) return own;
    return QGuiApplication::primaryScreen();
}

// Takes the maximum side by side: left, top, right, bottom of 1, 30, 1, 1 and 4, 20, 4, 4 give 4,
// 30, 4, 4.
QMargins Larger(const QMargins& a, const QMargins& b) {
    return {std::max(a.left(), b.left()), std::max(a.top(), b.top()), std::max(a.right(), b.right()),
            std::max(a.bottom(), b.bottom())};
}

}  // namespace

// With an area from 0 to 1000, a frame at 900 that is 300 wide moves to 700. One 1200 wide with a
// minimum of 1100 shrinks to 1100, moves to -100 and then back to 0, so its right end sticks out
// by 100.
QRect FitFrameIntoArea(const QRect& frame, const QSize& minimumFrame, const QRect& area) {
    QRect r = frame;
    if (r.width() > area.width()) r.setWidth(std::max(area.width(), minimumFrame.width()));
    if (r.height() > area.height()) r.setHeight(std::max(area.height(), minimumFrame.height()));
    // Edges are left plus width because QRect::right() is one less than that.
    const int areaRight = area.left() + area.width();
    const int areaBottom = area.top() + area.height();
    if (r.left() + r.width() > areaRight) r.moveLeft(areaRight - r.width());
    if (r.top() + r.height() > areaBottom) r.moveTop(areaBottom - r.height());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
    return r;
}

QMargins PlacementFrameMargins(const QWidget& window) {
    // The handle is null until the native window has been created.
    if (const QWindow* handle = window.windowHandle()) {
        const QMargins own = handle->frameMargins();
        if (!own.isNull()) return own;
    }
    // Nothing reported for a full-screen window means it has no frame, not one to come.
    if ((window.windowFlags() & Qt::FramelessWindowHint) || window.isFullScreen()) return {};
    QMargins others;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible() || top->windowHandle() == nullptr) continue;
        others = Larger(others, top->windowHandle()->frameMargins());
    }
    if (!others.isNull()) return others;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Nothing is known yet: a title bar and a border as the style draws them.
        const QStyle* style = window.style();
        const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
        const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
        return {border, title + border, border, border};
    }
    return {};
}

QRect PlacementFrameGeometry(const QWidget& window) {
    return window.geometry().marginsAdded(PlacementFrameMargins(window));
}

void CentreFrameOver(QWidget& window, const QRect& over) {
    const QMargins margins = PlacementFrameMargins(window);
    QRect frame(QPoint(0, 0), window.size().grownBy(margins));
    frame.moveCenter(over.center());
    window.setGeometry(frame.marginsRemoved(margins));
    KeepInWorkArea(window);
}

void KeepInWorkArea(QWidget& window) {
    if (!window.isWindow()) return;
    if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    const QMargins margins = PlacementFrameMargins(window);
    const QRect frame = window.geometry().marginsAdded(margins);
    const QScreen* screen = ScreenOf(window, frame);
    if (screen == nullptr) return;
    // Qt keeps the window at least as large as its minimum size.
    const QSize minimumFrame = window.minimumSize().grownBy(margins);
    const QRect fitted = FitFrameIntoArea(frame, minimumFrame, screen->availableGeometry());
    // A window that already fits is not touched, which spares it a needless geometry change.
    if (fitted == frame) return;
    window.setGeometry(fitted.marginsRemoved(margins));
}

}  // namespace vexa::ui

#include "ui/core/WorkArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "framework/gui/FormOnScreen.h"

namespace vexa::ui {

void KeepInWorkArea(QWidget& window) {
    if (!window.isWindow() || (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
    gui::EnsureFormOnScreen(&window, false);
    const QRect frame = window.frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
    if (screen == nullptr) screen = window.screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const int tooWide = frame.width() - area.width();
    const int tooHigh = frame.height() - area.height();
    if (tooWide <= 0 && tooHigh <= 0) return;
    // Qt keeps the window at least as large as its minimum size.
    window.resize(window.width() - std::max(0, tooWide), window.height() - std::max(0, tooHigh));
    gui::EnsureFormOnScreen(&window, false);
}

}  // namespace vexa::ui

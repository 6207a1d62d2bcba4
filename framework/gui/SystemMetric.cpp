#include "framework/gui/SystemMetric.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyleHints>
#include <limits>

namespace vexa::gui {

std::int32_t TSystemMetric::ColorDepthFromBits(int bits) {
    if (bits <= 0) return 1;
    if (bits >= 31) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t{1} << bits;
}

TSystemMetric::TSystemMetric() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    fColorDepth = ColorDepthFromBits(screen->depth());
    const QRect available = screen->availableGeometry();
    // The full-screen client area: the work area less the caption.
    fFullScreen = QPoint(available.width(), std::max(0, available.height() - fCaptionHeight));
    // The double-click rectangle follows the drag distance the desktop uses.
    const int drag = QGuiApplication::styleHints()->startDragDistance();
    if (drag > 0) fDoubleClick = QPoint(drag, drag);
}

const TSystemMetric& SystemMetric() {
    static const TSystemMetric snapshot;
    return snapshot;
}

}  // namespace vexa::gui

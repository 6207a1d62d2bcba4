/*
 * Names the system's general font and measures fonts, converting between pixels and points at a
 * fixed 96 pixels per inch.
 */
#include "framework/gui/SystemFont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <cmath>

namespace vexa::gui {

QString GetSystemFontName() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QStringLiteral("Segoe UI");
    const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return family.isEmpty() ? QStringLiteral("Segoe UI") : family;
}

int TextHeight(const QFont& aFont) {
    const QFontMetrics metrics(aFont);
    // The sample mixes digits, capitals and descenders; the taller measure wins, so neither is cut
    // off.
    return std::max(metrics.height(), metrics.boundingRect(QStringLiteral("09gjIJ")).height());
}

int FontPixelHeight(const QFont& aFont) {
    // QFont reports -1 here when its size was set in points; 9 points then gives 12 pixels.
    if (aFont.pixelSize() > 0) return aFont.pixelSize();
    return static_cast<int>(std::lround(aFont.pointSizeF() * 96.0 / 72.0));
}

int FontPointSize(const QFont& aFont) {
    if (aFont.pixelSize() > 0) return static_cast<int>(std::lround(aFont.pixelSize() * 72.0 / 96.0));
    return static_cast<int>(std::lround(aFont.pointSizeF()));
}

}  // namespace vexa::gui

/*
 * Converts between TColor values and Qt colours, with system colours looked up through
 * SystemColorDefault.
 */
#include "ui/graphics/Color.h"

#include "ui/graphics/SystemColors.h"

namespace vexa::ui {

TColor ColorToRGB(TColor color) {
    if (color & kSystemColorFlag) return SystemColorDefault(color & 0xFF);
    return color;
}

QColor ToQColor(TColor color) {
    // Tested before resolving: clNone lacks the system flag, so its low bytes would otherwise come
    // out as opaque white.
    if (color == clNone) return QColor(0, 0, 0, 0);
    const TColor c = ColorToRGB(color);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

TColor FromQColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    return RGB(static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
               static_cast<std::uint8_t>(rgb.blue()));
}

}  // namespace vexa::ui

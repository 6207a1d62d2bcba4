/*
 * Fills bitmaps with one colour and alpha, and turns bitmaps or icons into ARGB32 images whose
 * colour bytes are not multiplied by alpha. A bitmap without alpha can have one key colour made
 * transparent.
 */
#include "ui/graphics/Pixels.h"

namespace vexa::ui {

void FillBitmapPixels(QImage& Bitmap, TColor RGB, std::uint8_t Alpha) {
    if (Bitmap.format() != QImage::Format_ARGB32) Bitmap = Bitmap.convertToFormat(QImage::Format_ARGB32);
    const TColor c = ColorToRGB(RGB);
    Bitmap.fill(QColor(GetRValue(c), GetGValue(c), GetBValue(c), Alpha));
}

QImage GraphicToPng(const QImage& Graphic, bool Transparent, std::optional<TColor> TransparentColor) {
    if (Graphic.isNull()) return {};
    if (Graphic.hasAlphaChannel()) return Graphic.convertToFormat(QImage::Format_ARGB32);
    QImage work = Graphic.convertToFormat(QImage::Format_RGB32);
    if (!Transparent) return work;

    // QImage counts rows from the top, so height() - 1 is the bottom row.
    const QRgb key = TransparentColor ? ToQColor(*TransparentColor).rgb()
                                      : work.pixel(0, work.height() - 1);
    QImage png = work.convertToFormat(QImage::Format_ARGB32);
    bool found = false;
    for (int y = 0; y < png.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(png.scanLine(y));
        for (int x = 0; x < png.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) {
                // Clears only the alpha byte, so 0xFFFF00FF becomes 0x00FF00FF and the colour
                // stays readable under the transparent pixel.
                line[x] &= 0x00FFFFFF;
                found = true;
            }
        }
    }
    // The RGB32 copy goes back when nothing matched, so hasAlphaChannel() tells callers whether
    // transparency was made.
    return found ? png : work;
}

QImage GraphicToPng(const QIcon& Icon, QSize Size) {
    if (Icon.isNull()) return {};
    if (!Size.isValid()) {
        const QList<QSize> sizes = Icon.availableSizes();
        Size = sizes.isEmpty() ? QSize(32, 32) : sizes.last();
    }
    return Icon.pixmap(Size).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace vexa::ui

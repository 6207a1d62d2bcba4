#pragma once
#include <QImage>
#include <QIcon>
#include <cstdint>
#include <optional>

#include "ui/graphics/Color.h"

namespace vexa::ui {

// Writes red, green, blue and alpha into every pixel of a 32-bit image (converted to
// ARGB32, not premultiplied, when it is another format).
void FillBitmapPixels(QImage& Bitmap, TColor RGB, std::uint8_t Alpha);

// A bitmap as a PNG with alpha. With Transparent, the pixels of the transparent colour
// (TransparentColor when given, else the pixel at the bottom-left corner) become fully
// transparent; when no pixel has that colour the result has no alpha channel. An image
// that already has an alpha channel is copied as it is.
QImage GraphicToPng(const QImage& Graphic, bool Transparent = false,
                    std::optional<TColor> TransparentColor = std::nullopt);
// An icon (its largest size, or Size when given) as a PNG with alpha.
QImage GraphicToPng(const QIcon& Icon, QSize Size = QSize());

}  // namespace vexa::ui

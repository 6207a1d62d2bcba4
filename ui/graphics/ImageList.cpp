/*
 * Keeps equally sized images and paints one of them into a rectangle, centred or stretched.
 * DrawImageListIcon either lets the list draw the entry directly or takes a separate copy from
 * ImageListToPng, which it can then fade, resize or sharpen without touching the list.
 */
#include "ui/graphics/ImageList.h"

#include <QPainter>
#include <algorithm>

#include "ui/graphics/BitmapFilters.h"
#include "ui/graphics/Pixels.h"
#include "ui/graphics/PngImage.h"

namespace vexa::ui {
namespace {

// Sizes are raised to at least 1×1, because a QImage with a zero side would be null.
QImage Blank(int w, int h) {
    QImage png(std::max(1, w), std::max(1, h), QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    return png;
}

}  // namespace

int TImageList::Add(const QImage& image) {
    QImage entry = image.size() == QSize(fWidth, fHeight)
                       ? image
                       : image.scaled(fWidth, fHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    fImages.push_back(entry);
    return Count() - 1;
}

void TImageList::Draw(QPainter& painter, int x, int y, int index, bool enabled) const {
    // Without this check Image would throw from at() on a bad index.
    if (index < 0 || index >= Count()) return;
    const QImage& image = Image(index);
    if (enabled) {
        painter.drawImage(x, y, image);
    } else {
        painter.drawImage(x, y, image.convertToFormat(QImage::Format_Grayscale8));
    }
}

QImage ImageListToPng(const TImageList* ImageList, int Index) {
    if (!ImageList) return Blank(16, 16);
    if (Index < 0 || Index >= ImageList->Count()) return Blank(ImageList->Width(), ImageList->Height());
    const QImage& entry = ImageList->Image(Index);
    if (ImageList->ColorDepth() != 32) return GraphicToPng(entry);
    QImage png = entry.convertToFormat(QImage::Format_ARGB32);
    // One pixel that is not fully opaque settles the matter, so both loops stop there.
    bool allOpaque = true;
    for (int y = 0; y < png.height() && allOpaque; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(png.constScanLine(y));
        for (int x = 0; x < png.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                allOpaque = false;
                break;
            }
        }
    }
    if (allOpaque && png.height() > 0) {
        const QRgb p = png.pixel(0, png.height() - 1);
        // Only the alpha byte changes. setPixel detaches shared data first, so the list's own
        // entry stays opaque.
        png.setPixel(0, png.height() - 1, (p & 0x00FFFFFF) | (QRgb{254} << 24));
    }
    return png;
}

void DrawImageListIcon(QPainter& painter, const TImageList* ImageList, int Index, const QRect& Rect, bool Centered,
                       unsigned char StretchMode, float Alpha) {
    if (!ImageList) return;
    Alpha = Clamp01(Alpha);
    if (Alpha < 0.005f) return;
    if (Centered) {
        // A 16×16 entry in a 40×24 Rect is offset by 12 and 4. A larger entry gets negative
        // offsets and spills over the edges, as nothing clips it.
        const int x = Rect.x() + (Rect.width() - ImageList->Width()) / 2;
        const int y = Rect.y() + (Rect.height() - ImageList->Height()) / 2;
        // Near full opacity the entry is drawn directly, without the conversion and fading below.
        if (Alpha >= 0.995f) {
            ImageList->Draw(painter, x, y, Index);
            return;
        }
        QImage png = ImageListToPng(ImageList, Index);
        SetPngOpacity(png, Alpha);
        painter.drawImage(QRect(x, y, ImageList->Width(), ImageList->Height()), png);
        return;
    }
    // The square is centred on the longer side: 40×24 gives side 24, shifted right by 8. From here
    // on Alpha has no further effect.
    const int side = std::min(Rect.width(), Rect.height());
    const QRect square(Rect.x() + (Rect.width() - side) / 2, Rect.y() + (Rect.height() - side) / 2, side, side);
    // Returns before save(), which would otherwise need a matching restore().
    if (side <= 0) return;
    painter.save();
    switch (StretchMode) {
        case 0: {
            QImage bitmap(ImageList->Width(), ImageList->Height(), QImage::Format_ARGB32);
            // A new QImage holds uninitialised pixels, so it is filled before the entry is painted
            // over it.
            FillBitmapPixels(bitmap, 0xC0C0C0, 0);
            {
                QPainter inner(&bitmap);
                ImageList->Draw(inner, 0, 0, Index);
            }
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(square, bitmap);
            break;
        }
        case 1: {
            const QImage png = ImageListToPng(ImageList, Index);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(square, png);
            break;
        }
        case 2: {
            QImage png = ImageListToPng(ImageList, Index);
            // Resizing comes first so that sharpening acts on the final pixels, which are then
            // drawn unscaled. The amount follows the width: 32 pixels give 16.
            ResizePng(png, square.width(), square.height(), true);
            SharpenPng(png, png.width() / 2);
            painter.drawImage(square.topLeft(), png);
            break;
        }
        // Other modes draw nothing but still reach restore().
        default:
            break;
    }
    painter.restore();
}

}  // namespace vexa::ui

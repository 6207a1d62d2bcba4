/*
 * Treats an image as two 24-bit pictures, one of its colours and one of its alpha. PngToBitmap and
 * PngAlphaToBitmap take them apart, blur, sharpen and scaling work on them, and MergePngAlpha
 * writes the alpha back. SharpenPng and ResizePng both follow that path, with ResizePngPlan
 * choosing sizes and filter strengths first. The remaining functions scale opacity or hand the
 * image to Qt as an icon or cursor.
 */
#include "ui/graphics/PngImage.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/graphics/BitmapFilters.h"
#include "ui/graphics/ColorMath.h"
#include "ui/graphics/Pixels.h"

namespace vexa::ui {
namespace {

// The loops that write pixels as QRgb need this exact layout; an opaque source gets alpha 255
// everywhere.
void EnsureAlpha(QImage& Png) {
    if (Png.format() != QImage::Format_ARGB32) Png = Png.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

void SetPngOpacity(QImage& Png, float Opacity) {
    if (Png.isNull()) return;
    EnsureAlpha(Png);
    Opacity = Clamp01(Opacity);
    // Comes after EnsureAlpha, so even full opacity leaves the image in ARGB32.
    if (Opacity >= 1.0f) return;
    for (int y = 0; y < Png.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(Png.scanLine(y));
        for (int x = 0; x < Png.width(); ++x) {
            // The colour bits need no scaling because they are not premultiplied: alpha 200 at
            // opacity 0.5 becomes 100 and red, green and blue stay.
            line[x] = (line[x] & 0x00FFFFFF) | (QRgb{RoundToByte(qAlpha(line[x]) * Opacity)} << 24);
        }
    }
}

QImage PngToBitmap(const QImage& Png, TColor Background) {
    if (Png.isNull()) return {};
    if (Background == clNone) Background = clDefault;
    QImage bitmap(Png.size(), QImage::Format_RGB888);
    if (Background == clDefault) {
        // Without premultiplication the colours of fully transparent pixels can still be read and
        // copied.
        const QImage source = Png.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < source.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            uchar* out = bitmap.scanLine(y);
            for (int x = 0; x < source.width(); ++x) {
                out[x * 3] = static_cast<uchar>(qRed(in[x]));
                out[x * 3 + 1] = static_cast<uchar>(qGreen(in[x]));
                out[x * 3 + 2] = static_cast<uchar>(qBlue(in[x]));
            }
        }
        return bitmap;
    }
    bitmap.fill(ToQColor(Background));
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, Png);
    // Ends painting before the image leaves the function.
    painter.end();
    return bitmap;
}

QImage PngAlphaToBitmap(const QImage& Png, float Threshold, bool Curve, float Factor) {
    if (Png.isNull()) return {};
    QImage bitmap(Png.size(), QImage::Format_RGB888);
    bitmap.fill(Qt::black);
    if (!Png.hasAlphaChannel()) return bitmap;
    const QImage source = Png.convertToFormat(QImage::Format_ARGB32);
    Threshold = Clamp01(Threshold);
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* out = bitmap.scanLine(y);
        for (int x = 0; x < source.width(); ++x) {
            const int a = qAlpha(in[x]);
            int v = a;
            // Alpha below the threshold drops to 0 and the rest is stretched over the full range.
            // With Threshold 0.5, alpha 127 gives 0, 128 gives 255 - 254 = 1, and 255 stays 255.
            // Threshold 0 returns the alpha unchanged. Threshold 1 skips the division, which would
            // be by zero, and keeps only alpha 255.
            if (Threshold * 255.0f > static_cast<float>(a)) {
                v = 0;
            } else if (Threshold < 1.0f) {
                v = 255 - RoundToByte((1.0f - a / 255.0f) * 255.0f / (1.0f - Threshold));
            }
            // A quarter cosine wave that darkens the middle and keeps both ends: 0 stays 0, 128
            // becomes 75, 255 stays 255.
            if (Curve) v = std::clamp(RoundEven((1.0 - std::cos(v / 255.0 * std::numbers::pi / 2.0)) * 255.0), 0, 255);
            if (Factor != 1.0f) v = RoundToByte(v * Factor);
            out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = static_cast<uchar>(v);
        }
    }
    return bitmap;
}

void MergePngAlpha(QImage& Png, const QImage& Mask, int X, int Y, bool KeepMax, TColor TintColor) {
    // An opaque image is left alone here, so EnsureAlpha below only converts other formats that
    // already carry alpha.
    if (Png.isNull() || Mask.isNull() || !Png.hasAlphaChannel()) return;
    EnsureAlpha(Png);
    const QImage mask = Mask.convertToFormat(QImage::Format_RGB888);
    const bool tint = ColorToRGB(TintColor) != ColorToRGB(clNone);
    // The loop bounds clip the mask to the image. With X = -2 and a mask 10 wide, columns 0 to 7
    // are written from mask columns 2 to 9.
    for (int py = std::max(0, Y); py < std::min(Png.height(), Y + mask.height()); ++py) {
        auto* line = reinterpret_cast<QRgb*>(Png.scanLine(py));
        const uchar* m = mask.constScanLine(py - Y);
        for (int px = std::max(0, X); px < std::min(Png.width(), X + mask.width()); ++px) {
            const int blue = m[(px - X) * 3 + 2];
            const int a = KeepMax ? std::max(qAlpha(line[px]), blue) : blue;
            QRgb pixel = line[px];
            if (tint) {
                const TColor mixed = BlendColors(RGB(qRed(pixel), qGreen(pixel), qBlue(pixel)), TintColor, a / 255.0);
                // qRgb sets alpha to 255; the line after this block replaces it with the merged
                // value.
                pixel = qRgb(GetRValue(mixed), GetGValue(mixed), GetBValue(mixed));
            }
            line[px] = (pixel & 0x00FFFFFF) | (static_cast<QRgb>(a) << 24);
        }
    }
}

void SharpenPng(QImage& Png, int Amount) {
    if (Amount <= 0 || Png.isNull()) return;
    QImage colours = PngToBitmap(Png, clDefault);
    // Threshold 0, no curve and factor 1 make the mask an exact copy of the alpha.
    const QImage mask = PngAlphaToBitmap(Png, 0, false, 1);
    SharpenBitmap(colours, Amount);
    const bool alpha = Png.hasAlphaChannel();
    QImage result = Png.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        const uchar* c = colours.constScanLine(y);
        for (int x = 0; x < result.width(); ++x) {
            // Takes only the colour from the sharpened picture and keeps the pixel's own alpha
            // byte.
            line[x] = (line[x] & 0xFF000000) | (qRgb(c[x * 3], c[x * 3 + 1], c[x * 3 + 2]) & 0x00FFFFFF);
        }
    }
    Png = result;
    MergePngAlpha(Png, mask, 0, 0, true, clNone);
}

// Works out size and filter strengths without touching an image. For 400 x 200 with NewWidth 100
// and NewHeight 0, the height becomes 200 * 100 / 400 = 50, ratio is 4 and half is 2, so
// colourBlur is 3, maskBlur 1 and sharpen 2.
TResizePlan ResizePngPlan(int PngWidth, int PngHeight, int NewWidth, int NewHeight, bool UseGdiPlus) {
    TResizePlan plan;
    // The default plan has resize false, which makes ResizePng leave the image as it is.
    if ((NewWidth < 1 && NewHeight < 1) || PngWidth < 1 || PngHeight < 1) return plan;
    if (NewHeight < 1) {
        NewHeight = RoundEven(static_cast<double>(PngHeight) * NewWidth / PngWidth);
    } else if (NewWidth < 1) {
        NewWidth = RoundEven(static_cast<double>(PngWidth) * NewHeight / PngHeight);
    }
    // A very flat image can round to 0: 1000 x 2 at width 100 gives height 0.2, raised here to 1.
    plan.width = std::max(1, NewWidth);
    plan.height = std::max(1, NewHeight);
    plan.resize = true;
    // With UseGdiPlus the blur and sharpen values stay 0.
    if (UseGdiPlus) return plan;
    const float ratio = static_cast<float>(PngWidth) / static_cast<float>(plan.width);
    const float half = static_cast<float>(PngWidth) / (2.0f * static_cast<float>(plan.width));
    // Only the widths decide the filters. The mask is blurred only when the width shrinks to less
    // than half, and sharpening is capped at 10.
    if (PngWidth > plan.width) {
        plan.colourBlur = std::max(0.0f, ratio - 1.0f);
        plan.maskBlur = std::max(0.0f, half - 1.0f);
        plan.sharpen = std::min(10, RoundEven(half));
    } else {
        plan.colourBlur = std::max(0.0f, half - 1.0f);
    }
    return plan;
}

void ResizePng(QImage& Png, int NewWidth, int NewHeight, bool UseGdiPlus) {
    if (Png.isNull()) return;
    const TResizePlan plan = ResizePngPlan(Png.width(), Png.height(), NewWidth, NewHeight, UseGdiPlus);
    if (!plan.resize) return;
    // Colours and alpha are scaled as separate opaque pictures, so colours under transparent
    // pixels count at full weight.
    QImage colours = PngToBitmap(Png, clDefault);
    QImage mask = PngAlphaToBitmap(Png, 0, false, 1);
    const bool alpha = Png.hasAlphaChannel();
    BlurBitmap(colours, plan.colourBlur);
    BlurBitmap(mask, plan.maskBlur);
    // Blurring comes before scaling and sharpening after it. Smooth scaling may return another
    // format, and the loop below reads three bytes per pixel, hence the conversion.
    QImage d = colours.scaled(plan.width, plan.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_RGB888);
    SharpenBitmap(d, plan.sharpen);
    const QImage m = mask.scaled(plan.width, plan.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage result(plan.width, plan.height, QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        const uchar* c = d.constScanLine(y);
        // Alpha starts at 0 so that the merge with KeepMax takes the mask's value; an opaque
        // source gets 255 and skips the merge.
        for (int x = 0; x < result.width(); ++x) line[x] = qRgba(c[x * 3], c[x * 3 + 1], c[x * 3 + 2], alpha ? 0 : 255);
    }
    if (alpha) MergePngAlpha(result, m, 0, 0, true, clNone);
    Png = result;
}

QIcon PngToIcon(const QImage& Png) {
    if (Png.isNull()) return {};
    return QIcon(QPixmap::fromImage(Png.convertToFormat(QImage::Format_ARGB32)));
}

QCursor PngToCursor(const QImage& Png, int HotSpotX, int HotSpotY) {
    // The hot spot is in pixels of the image, from its top-left corner.
    return QCursor(QPixmap::fromImage(Png.convertToFormat(QImage::Format_ARGB32)), HotSpotX, HotSpotY);
}

QImage IconToPng(const QIcon& Icon, QSize Size) { return GraphicToPng(Icon, Size); }

}  // namespace vexa::ui

/*
 * Draws a vertical gradient by stretching a one-pixel-wide strip that is computed once per key and
 * then shared through GraphicCache. The key and the strip derive the tint and row count in the
 * same way, so a change to one must be made in the other.
 */
#include "ui/graphics/Gradient.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/graphics/ColorMath.h"

namespace vexa::ui {
namespace {

constexpr int kMaxRows = 128;

// Factor is the share of Color: 0 gives the brush colour, 1 the full Color.
TColor Tint(TColor Color, float Factor, TColor BrushColor) {
    if (Color == clWhite && Factor == 1.0f) return Color;
    return BlendColors(ColorToRGB(Color), BrushColor, std::clamp(Factor, 0.0f, 1.0f));
}

}  // namespace

std::string GradientCacheKey(TColor BrushColor, TColor Color, float Factor, int Height) {
    // Heights of 128 and above share one key and therefore one strip.
    const int h = std::min(kMaxRows, Height);
    const auto b = static_cast<std::int32_t>(ColorToRGB(BrushColor));
    const TColor t = Tint(Color, Factor, BrushColor);
    if ((Color == clWhite && Factor == 1.0f) || t == ColorToRGB(clWhite)) {
        return std::to_string(b) + ";" + std::to_string(h);
    }
    return std::to_string(b) + ";" + std::to_string(static_cast<std::int32_t>(t)) + ";" + std::to_string(h) + "Rx2";
}

GraphicPtr GradientStrip(TColor BrushColor, TColor Color, float Factor, int Height) {
    const std::string key = GradientCacheKey(BrushColor, Color, Factor, Height);
    GraphicPtr strip;
    if (GraphicCache().TryGetValue(key, strip)) return strip;

    const int h = std::max(0, std::min(kMaxRows, Height));
    const TColor b = ColorToRGB(BrushColor);
    const TColor t = Tint(Color, Factor, BrushColor);
    auto image = std::make_shared<QImage>();
    if (h > 0) {
        *image = QImage(1, h, QImage::Format_RGB32);
        image->fill(ToQColor(b));
        for (int i = 0; i <= h / 2; ++i) {
            // f is the share of the brush colour. With 128 rows it is 0.25 at row 2, about 0.47 at
            // row 34 and about 0.96 at row 64; the rows below keep the fill.
            const double f = 1.0 - 0.75 * std::sin((i - 2.0) / h * std::numbers::pi + std::numbers::pi / 2.0);
            image->setPixelColor(0, i, ToQColor(BlendColors(b, t, f)));
        }
    }
    // A thread that raced us to the same key wins; both draw the same strip.
    return GraphicCache().TryAdd(key, std::move(image));
}

void DrawCachedGradient(QPainter& painter, const QRect& Rect, TColor Color, float Factor, TColor BrushColor) {
    const GraphicPtr strip = GradientStrip(BrushColor, Color, Factor, Rect.height());
    if (strip && !strip->isNull() && !Rect.isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(Rect, *strip);
        painter.restore();
    }
    // Set after restore, so the painter is left without a brush even when nothing was drawn.
    painter.setBrush(Qt::NoBrush);
}

}  // namespace vexa::ui

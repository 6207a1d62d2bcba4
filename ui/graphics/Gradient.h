#pragma once
#include <QRect>
#include <string>

#include "ui/graphics/Color.h"
#include "ui/graphics/GraphicCache.h"

class QPainter;

namespace vexa::ui {

// The cache key of a gradient over BrushColor tinted towards Color by Factor, Height rows.
std::string GradientCacheKey(TColor BrushColor, TColor Color, float Factor, int Height);

// The one-pixel-wide strip of the gradient (at most 128 rows), from the cache or made
// and cached on a miss.
GraphicPtr GradientStrip(TColor BrushColor, TColor Color, float Factor, int Height);

// Fills Rect with the glass-like gradient: BrushColor (the background the painter's
// brush would give) tinted towards Color at the top, strongest at row 2, fading to plain
// BrushColor at mid-height. Rects taller than 128 pixels stretch the 128-row strip.
void DrawCachedGradient(QPainter& painter, const QRect& Rect, TColor Color, float Factor, TColor BrushColor);

}  // namespace vexa::ui

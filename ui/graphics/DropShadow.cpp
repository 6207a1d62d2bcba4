/*
 * Paints a soft shadow by computing eight small alpha tiles once and stretching them around a
 * rectangle. Setting a property to a new value empties the tiles, and the next paint or Tile call
 * rebuilds the whole set. Tile 7 is built last, so its being null stands for the set being
 * missing. kTiles and TileTarget must number the positions alike, since one index selects both the
 * image and its place.
 */
#include "ui/graphics/DropShadow.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ui/graphics/ColorMath.h"

namespace vexa::ui {
namespace {

// Places a tile in a square of side 2R whose centre (R, R) is the corner the shadow fades away
// from. Edge tiles lie on an axis through that centre, so one pixel across is enough.
struct TileShape {
    bool fullW, fullH;  // R wide / R high, else one pixel
    bool offX, offY;    // offset R in x / y, else 0
};
// Bottom-left, bottom, bottom-right, right, top-right, top, top-left, left.
constexpr std::array<TileShape, 8> kTiles{{
    {true, true, false, true},
    {false, true, true, true},
    {true, true, true, true},
    {true, false, true, true},
    {true, true, true, false},
    {false, true, true, false},
    {true, true, false, false},
    {true, false, false, true},
}};

}  // namespace

void TDropShadow::SetRadius(int value) {
    if (value == fRadius) return;
    fRadius = value;
    Clear();
}
void TDropShadow::SetCosinusFull(bool value) {
    if (value == fCosinusFull) return;
    fCosinusFull = value;
    Clear();
}
void TDropShadow::SetGlobalAlpha(std::uint8_t value) {
    if (value == fGlobalAlpha) return;
    fGlobalAlpha = value;
    Clear();
}
void TDropShadow::SetColor(TColor value) {
    if (value == fColor) return;
    fColor = value;
    Clear();
}

void TDropShadow::Clear() {
    for (QImage& tile : fPngArray) tile = QImage();
}

void TDropShadow::BuildShadowTiles() {
    Clear();
    ++fBuildCount;
    const int r = std::max(0, fRadius);
    const TColor c = ColorToRGB(fColor);
    // The alpha setting works in reverse: the peak opacity is 255 minus it, so the default 128
    // gives 127 and higher values give a fainter shadow.
    const double base = 255 - fGlobalAlpha;
    for (std::size_t n = 0; n < kTiles.size(); ++n) {
        const TileShape& s = kTiles[n];
        const int w = s.fullW ? r : 1, h = s.fullH ? r : 1;
        const int ox = s.offX ? r : 0, oy = s.offY ? r : 0;
        // A radius of 0 or below still yields 1×1 transparent tiles; null ones would trigger a
        // rebuild on every paint.
        QImage tile(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32);
        tile.fill(QColor(GetRValue(c), GetGValue(c), GetBValue(c), 0));
        if (r > 0) {
            for (int y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    const int px = x + ox, py = y + oy;
                    int alpha;
                    // The centre gets the peak directly, because the second formula below would
                    // come out one higher there.
                    if (px == r && py == r) {
                        alpha = 255 - fGlobalAlpha;
                    } else {
                        const double d = std::hypot(px - r, py - r) / r;
                        // t runs from 1 at the centre to 0 at distance R and beyond. Halfway out
                        // with a peak of 127, the full cosine gives about 63 and the quarter wave
                        // 38, so the latter falls off faster.
                        const double t = 1.0 - std::clamp(d, 0.0, 1.0);
                        if (fCosinusFull) {
                            alpha = RoundEven(base * (std::cos(t * std::numbers::pi + std::numbers::pi) + 1.0) / 2.0);
                        } else {
                            alpha = RoundEven(base * std::cos(t * std::numbers::pi / 2.0 + std::numbers::pi) + 1.0) +
                                    static_cast<int>(base);
                        }
                    }
                    line[x] = qRgba(GetRValue(c), GetGValue(c), GetBValue(c), std::clamp(alpha, 0, 255));
                }
            }
        }
        fPngArray[n] = tile;
    }
}

// The reference points into the tile array, so a later property change or rebuild alters what it
// shows.
const QImage& TDropShadow::Tile(int index) {
    if (fPngArray[7].isNull()) BuildShadowTiles();
    return fPngArray[static_cast<std::size_t>(std::clamp(index, 0, 7))];
}

// Far edges are exclusive here, unlike QRect::right(), so neighbouring tiles meet without gap or
// overlap. For a 100×50 rectangle at (10, 10) and radius 20, tile 2 starts at (110, 60) and is
// 20×20. A radius of 0 or below gives empty targets, which DropShadow skips.
QRect TDropShadow::TileTarget(int index, const QRect& DestRect) const {
    const int r = fRadius;
    const int l = DestRect.x(), t = DestRect.y();
    const int rt = DestRect.x() + DestRect.width(), b = DestRect.y() + DestRect.height();
    auto ltrb = [](int a, int bb, int c, int d) { return QRect(a, bb, c - a, d - bb); };
    switch (index) {
        case 0: return ltrb(l - r, b, l, b + r);
        case 1: return ltrb(l, b, rt, b + r);
        case 2: return ltrb(rt, b, rt + r, b + r);
        case 3: return ltrb(rt, t, rt + r, b);
        case 4: return ltrb(rt, t - r, rt + r, t);
        case 5: return ltrb(l, t - r, rt, t);
        case 6: return ltrb(l - r, t - r, l, t);
        default: return ltrb(l - r, t, l, b);
    }
}

void TDropShadow::DropShadow(QPainter& painter, const QRect& DestRect, bool OnlyRightBottom, TColor BackGroundColor,
                             QRegion* ExcludeRegion) {
    if (fPngArray[7].isNull()) BuildShadowTiles();
    std::vector<int> order;
    if (!OnlyRightBottom) order = {5, 6, 7};
    for (int i : {0, 1, 2, 3, 4}) order.push_back(i);
    for (int index : order) {
        const QRect target = TileTarget(index, DestRect);
        if (target.isEmpty()) continue;
        const QImage& tile = fPngArray[static_cast<std::size_t>(index)];
        if (BackGroundColor == clNone) {
            painter.drawImage(target, tile);
        } else {
            QImage composed(target.size(), QImage::Format_RGB32);
            composed.fill(ToQColor(BackGroundColor));
            {
                // The inner scope ends this painter before the composed image is itself drawn.
                QPainter inner(&composed);
                inner.drawImage(composed.rect(), tile);
            }
            painter.drawImage(target.topLeft(), composed);
            // Only opaque tiles are taken out; with clNone the region stays whole, as the
            // background must still show through the shadow.
            if (ExcludeRegion) *ExcludeRegion = ExcludeRegion->subtracted(QRegion(target));
        }
    }
}

}  // namespace vexa::ui

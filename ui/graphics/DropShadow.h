#pragma once
#include <QImage>
#include <QRect>
#include <array>
#include <cstdint>

#include "ui/graphics/Color.h"

class QPainter;
class QRegion;

namespace vexa::ui {

// A soft shadow around a rectangle, painted from eight alpha tiles (four corners, four
// one-pixel edges stretched along the sides). Tiles are built on the first paint after
// creation or after any property change.
class TDropShadow {
public:
    TDropShadow() = default;

    int Radius() const { return fRadius; }
    void SetRadius(int value);
    bool CosinusFull() const { return fCosinusFull; }
    void SetCosinusFull(bool value);
    std::uint8_t GlobalAlpha() const { return fGlobalAlpha; }
    void SetGlobalAlpha(std::uint8_t value);
    TColor Color() const { return fColor; }
    void SetColor(TColor value);

    void Clear();
    // Paints the shadow around DestRect (tiles 5, 6, 7 on the top and left side unless
    // OnlyRightBottom, then 0 to 4). With a background colour other than clNone each tile
    // is first composed over that colour and drawn opaque, and its rectangle is taken out
    // of ExcludeRegion (when given) so the caller can fill only what the shadow left.
    void DropShadow(QPainter& painter, const QRect& DestRect, bool OnlyRightBottom, TColor BackGroundColor = clNone,
                    QRegion* ExcludeRegion = nullptr);

    // The tile (0..7), built when missing; for inspection.
    const QImage& Tile(int index);
    // The target rectangle of a tile for DestRect.
    QRect TileTarget(int index, const QRect& DestRect) const;
    // How many times the tiles were built (tests watch the lazy rebuild).
    int BuildCount() const { return fBuildCount; }

private:
    void BuildShadowTiles();

    std::array<QImage, 8> fPngArray;
    int fRadius = 20;
    bool fCosinusFull = false;
    std::uint8_t fGlobalAlpha = 128;
    TColor fColor = clBlack;
    int fBuildCount = 0;
};

}  // namespace vexa::ui

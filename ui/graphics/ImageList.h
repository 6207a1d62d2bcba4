#pragma once
#include <QImage>
#include <QRect>
#include <vector>

class QPainter;

namespace vexa::ui {

// A list of images of one size, as the windows keep their glyphs.
class TImageList {
public:
    TImageList(int width = 16, int height = 16) : fWidth(width), fHeight(height) {}
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int Count() const { return static_cast<int>(fImages.size()); }
    // 32 for lists whose entries carry their own alpha, else 24 (or less).
    int ColorDepth() const { return fColorDepth; }
    void SetColorDepth(int value) { fColorDepth = value; }
    bool Masked() const { return fMasked; }
    void SetMasked(bool value) { fMasked = value; }
    // Adds an entry (scaled to the list's size when it differs); returns its index.
    int Add(const QImage& image);
    const QImage& Image(int index) const { return fImages.at(static_cast<std::size_t>(index)); }
    // Draws an entry at its own size (greyed out when not enabled).
    void Draw(QPainter& painter, int x, int y, int index, bool enabled = true) const;

private:
    int fWidth, fHeight;
    int fColorDepth = 32;
    bool fMasked = true;
    std::vector<QImage> fImages;
};

// One entry as a PNG with alpha: a blank 16×16 PNG without a list, a blank PNG of the
// list's size for an index out of range. A fully opaque entry of a 32-bit list gets
// alpha 254 in the first pixel of the last row (so it keeps counting as a PNG with alpha).
QImage ImageListToPng(const TImageList* ImageList, int Index);

// Draws one entry into Rect: Centered keeps its size (faded by Alpha); otherwise Rect is
// made square and the entry stretched (StretchMode 0 plain, 1 smooth, 2 resized and
// sharpened). Alpha below 0.005 draws nothing.
void DrawImageListIcon(QPainter& painter, const TImageList* ImageList, int Index, const QRect& Rect, bool Centered,
                       unsigned char StretchMode, float Alpha);

}  // namespace vexa::ui

#pragma once
#include <QCursor>
#include <QIcon>
#include <QImage>

#include "ui/graphics/Color.h"

namespace vexa::ui {

// A "PNG" here is a QImage: Format_ARGB32 (not premultiplied) when it has an alpha
// channel, else an opaque format. Missing inputs (null images) give nothing.

// Scales every alpha by Opacity (limited to 0..1); adds an alpha channel when missing.
void SetPngOpacity(QImage& Png, float Opacity);
// A 24-bit copy: with clDefault (or clNone) the PNG's own colours, alpha ignored; else
// the PNG drawn with its transparency over Background.
QImage PngToBitmap(const QImage& Png, TColor Background);
// The alpha channel as a 24-bit grey picture (Threshold, Curve, Factor shape it); rows
// of a PNG without alpha stay black.
QImage PngAlphaToBitmap(const QImage& Png, float Threshold, bool Curve, float Factor);
// Takes the mask's blue byte (placed at X, Y) as the PNG's alpha, or the larger of both
// with KeepMax; unless TintColor is clNone the colour is blended towards it by 1 - a/255.
void MergePngAlpha(QImage& Png, const QImage& Mask, int X, int Y, bool KeepMax, TColor TintColor);
void SharpenPng(QImage& Png, int Amount);

// What ResizePng does for a size (exposed so the choice can be checked).
struct TResizePlan {
    int width = 0, height = 0;
    float colourBlur = 0, maskBlur = 0;
    int sharpen = 0;
    bool resize = false;
};
TResizePlan ResizePngPlan(int PngWidth, int PngHeight, int NewWidth, int NewHeight, bool UseGdiPlus);
// Replaces Png by a resized copy of good quality; a missing side keeps the aspect ratio.
void ResizePng(QImage& Png, int NewWidth, int NewHeight, bool UseGdiPlus);

// An icon, or a cursor with its hot spot, from the PNG (an alpha channel is added first
// when it has none).
QIcon PngToIcon(const QImage& Png);
QCursor PngToCursor(const QImage& Png, int HotSpotX, int HotSpotY);
QImage IconToPng(const QIcon& Icon, QSize Size = QSize());

}  // namespace vexa::ui

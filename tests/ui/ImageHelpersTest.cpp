/*
 * Checks the bitmap filters, the PNG helpers and the image list on pictures small enough to work
 * out by hand. The filters and most PNG helpers change the image passed in, so the tests copy the
 * source first when they need to compare. Resizing is split in two: a plan computes target size,
 * blur and sharpening from numbers alone, and ResizePng applies a resize to the pixels. Image list
 * entries are turned into pictures with alpha or painted into a target rectangle.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "tests/support/GuiTestApp.h"
#include "ui/graphics/BitmapFilters.h"
#include "ui/graphics/ImageList.h"
#include "ui/graphics/PngImage.h"

using namespace vexa::ui;

TEST(BitmapFilters, KernelsAndBlur) {
    // Weights fall off linearly from radius + 1 at the centre and are divided by their sum: radius
    // 2 gives 1, 2, 3, 2, 1 over 9, and radius 0.5 gives 0.5, 1.5, 0.5 over 2.5.
    EXPECT_EQ(BlurKernel(1), (std::vector<float>{0.25f, 0.5f, 0.25f}));
    const auto k2 = BlurKernel(2);
    ASSERT_EQ(k2.size(), 5u);
    EXPECT_FLOAT_EQ(k2[2], 3.0f / 9.0f);
    const auto k05 = BlurKernel(0.5f);
    ASSERT_EQ(k05.size(), 3u);
    EXPECT_FLOAT_EQ(k05[0], 0.5f / 2.5f);

    QImage bmp(9, 5, QImage::Format_RGB888);
    bmp.fill(Qt::black);
    bmp.setPixelColor(4, 2, Qt::white);
    QImage same = bmp;
    BlurBitmap(same, 0);
    EXPECT_EQ(same, bmp);
    QImage a = bmp, b = bmp;
    // Radii above 99 are limited to 99, so both copies must come out equal.
    BlurBitmap(a, 200);
    BlurBitmap(b, 99);
    EXPECT_EQ(a, b);
    QImage one = bmp;
    BlurBitmap(one, 1);
    // The kernel counts once per direction: the centre keeps 0.5 * 0.5 of 255, its left neighbour
    // 0.25 * 0.5.
    EXPECT_EQ(one.pixelColor(4, 2).red(), 64);   // 255 / 4
    EXPECT_EQ(one.pixelColor(3, 2).red(), 32);   // 255 / 8
}

TEST(BitmapFilters, SharpenKeepsFlatAndConvertsFormat) {
    QImage flat(6, 6, QImage::Format_ARGB32);  // not 24-bit: converted first
    flat.fill(QColor(100, 150, 200));
    SharpenBitmap(flat, 1);
    EXPECT_EQ(flat.format(), QImage::Format_RGB888);
    // The corner is checked too, because a filter that read black beyond the border would change
    // it even in a flat picture.
    EXPECT_EQ(flat.pixelColor(0, 0), QColor(100, 150, 200));
    EXPECT_EQ(flat.pixelColor(3, 3), QColor(100, 150, 200));
}

TEST(PngImage, OpacityAndAlphaBitmap) {
    QImage png(2, 1, QImage::Format_ARGB32);
    png.setPixel(0, 0, qRgba(10, 20, 30, 255));
    png.setPixel(1, 0, qRgba(10, 20, 30, 3));
    QImage half = png;
    SetPngOpacity(half, 0.5f);
    // 255 * 0.5 = 127.5 becomes 128, and 3 * 0.5 = 1.5 becomes 2.
    EXPECT_EQ(qAlpha(half.pixel(0, 0)), 128);
    EXPECT_EQ(qAlpha(half.pixel(1, 0)), 2);
    QImage keep = png;
    SetPngOpacity(keep, 1.5f);
    EXPECT_EQ(keep, png);
    QImage opaque(2, 2, QImage::Format_RGB32);
    opaque.fill(Qt::red);
    // A factor above 1 leaves the alpha values alone, yet an opaque picture still gains an alpha
    // channel.
    SetPngOpacity(opaque, 1.5f);
    EXPECT_TRUE(opaque.hasAlphaChannel());

    QImage alphas(3, 1, QImage::Format_ARGB32);
    alphas.setPixel(0, 0, qRgba(0, 0, 0, 127));
    alphas.setPixel(1, 0, qRgba(0, 0, 0, 128));
    alphas.setPixel(2, 0, qRgba(0, 0, 0, 255));
    // Alpha below the cut at one half turns black; the expected greys fit a stretch of the rest,
    // (128 - 127.5) * 2 = 1 and (255 - 127.5) * 2 = 255.
    const QImage grey = PngAlphaToBitmap(alphas, 0.5f, false, 1);
    EXPECT_EQ(grey.pixelColor(0, 0).red(), 0);
    EXPECT_EQ(grey.pixelColor(1, 0).red(), 1);
    EXPECT_EQ(grey.pixelColor(2, 0).red(), 255);
}

TEST(PngImage, ResizePlanAndResult) {
    // A height of 0 is derived from the proportions: 24 * 16 / 32 = 12. With both sides 0 there is
    // nothing to resize.
    const TResizePlan plan = ResizePngPlan(32, 24, 16, 0, false);
    EXPECT_EQ(plan.width, 16);
    EXPECT_EQ(plan.height, 12);
    EXPECT_FLOAT_EQ(plan.colourBlur, 1.0f);
    EXPECT_FLOAT_EQ(plan.maskBlur, 0.0f);
    EXPECT_EQ(plan.sharpen, 1);
    EXPECT_FALSE(ResizePngPlan(32, 24, 0, 0, false).resize);
    const TResizePlan up = ResizePngPlan(16, 16, 32, 32, false);
    EXPECT_FLOAT_EQ(up.colourBlur, 0.0f);
    EXPECT_EQ(up.sharpen, 0);

    QImage png(32, 24, QImage::Format_ARGB32);
    png.fill(qRgba(0, 0, 255, 255));
    for (int x = 0; x < 32; ++x) png.setPixel(x, 0, qRgba(0, 0, 255, 0));
    ResizePng(png, 16, 0, false);
    EXPECT_EQ(png.size(), QSize(16, 12));
    EXPECT_EQ(qAlpha(png.pixel(8, 8)), 255);
    EXPECT_EQ(png.pixelColor(8, 8).blue(), 255);
    QImage opaque(20, 10, QImage::Format_RGB32);
    opaque.fill(Qt::green);
    ResizePng(opaque, 10, 0, true);
    EXPECT_EQ(opaque.size(), QSize(10, 5));
    EXPECT_EQ(qAlpha(opaque.pixel(5, 2)), 255);  // an opaque picture stays opaque
}

TEST(PngImage, MergeAlphaWithTint) {
    QImage png(2, 2, QImage::Format_ARGB32);
    png.fill(qRgba(255, 255, 255, 10));
    QImage mask(1, 1, QImage::Format_RGB888);
    mask.fill(QColor(0, 0, 0));
    // The mask is a single pixel placed at (1, 1), so the other pixels must keep their colour and
    // alpha.
    MergePngAlpha(png, mask, 1, 1, true, clBlack);
    EXPECT_EQ(qAlpha(png.pixel(1, 1)), 10);       // max(10, 0)
    EXPECT_EQ(png.pixelColor(1, 1).red(), 10);    // 10/255 white, the rest black: 10
    EXPECT_EQ(png.pixel(0, 0), qRgba(255, 255, 255, 10));
}

TEST(ImageList, ToPngAndDrawing) {
    vexa::test::GuiApp();
    EXPECT_EQ(ImageListToPng(nullptr, 0).size(), QSize(16, 16));
    TImageList list(24, 20);
    QImage entry(24, 20, QImage::Format_RGB32);
    entry.fill(Qt::red);
    list.Add(entry);
    // Index 1 lies past the only entry and yields a fully transparent picture in the size of the
    // list, not a failure.
    const QImage blank = ImageListToPng(&list, 1);
    EXPECT_EQ(blank.size(), QSize(24, 20));
    EXPECT_EQ(qAlpha(blank.pixel(3, 3)), 0);
    const QImage png = ImageListToPng(&list, 0);
    // The bottom-left pixel is kept one step below full opacity, while its neighbour is fully
    // opaque.
    EXPECT_EQ(qAlpha(png.pixel(0, 19)), 254);
    EXPECT_EQ(qAlpha(png.pixel(1, 19)), 255);

    QImage canvas(60, 40, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    DrawImageListIcon(painter, &list, 0, QRect(0, 0, 60, 40), true, 0, 0.004f);
    // Even a blend of 1/255 would lower green and blue from 255, so exact white means that this
    // faint opacity draws nothing.
    EXPECT_EQ(canvas.pixelColor(30, 20), QColor(Qt::white));
    DrawImageListIcon(painter, &list, 0, QRect(0, 0, 60, 40), true, 0, 1.0f);
    EXPECT_EQ(canvas.pixelColor(30, 20), QColor(Qt::red));
    DrawImageListIcon(painter, &list, 0, QRect(0, 0, 60, 40), false, 1, 1.0f);  // square of 40
    painter.end();
    // The square of 40 is centred in a width of 60, so it starts at (60 - 40) / 2 = 10.
    EXPECT_EQ(canvas.pixelColor(9, 20), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(10, 20), QColor(Qt::red));
}

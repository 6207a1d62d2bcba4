/*
 * Exercises the cached drawing helpers: the graphic cache, the gradient strips stored in it, the
 * drop shadow tiles and the pixel conversions. A gradient call turns its colours, factor and
 * height into a key, and the strip is then found in the shared cache under that key. The shadow
 * keeps its own tiles and rebuilds them on the next request after a setting has changed. Where a
 * test paints, it ends the painter before it reads pixels from the canvas.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QRegion>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/GuiTestApp.h"
#include "ui/graphics/ColorMath.h"
#include "ui/graphics/DropShadow.h"
#include "ui/graphics/Gradient.h"
#include "ui/graphics/GraphicCache.h"
#include "ui/graphics/Pixels.h"

using namespace vexa::ui;

TEST(GraphicCache, AddTwiceRaisesTryAddKeepsFirst) {
    TGraphicCacheList cache;
    auto a = std::make_shared<QImage>(1, 1, QImage::Format_RGB32);
    auto b = std::make_shared<QImage>(2, 2, QImage::Format_RGB32);
    cache.Add("k", a);
    EXPECT_THROW(cache.Add("k", b), EListError);
    // TryAdd hands back the entry that is already stored, so a caller that lost a race goes on
    // with the same picture as the winner.
    EXPECT_EQ(cache.TryAdd("k", b), a);
    GraphicPtr found;
    EXPECT_TRUE(cache.TryGetValue("k", found));
    EXPECT_EQ(found, a);
    // A miss also clears the output: found still held a from the lookup above and must come back
    // null.
    EXPECT_FALSE(cache.TryGetValue("x", found));
    EXPECT_EQ(found, nullptr);
}

TEST(GraphicCache, ThreadsRacingOnOneMissNeverRaise) {
    const std::string key = GradientCacheKey(0x123456, clRed, 0.5f, 77);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            try {
                // Heights 77, 78 and 79 make three keys that all eight threads ask for at nearly
                // the same time, so several can miss on one key together.
                for (int n = 0; n < 50; ++n) GradientStrip(0x123456, clRed, 0.5f, 77 + n % 3);
            } catch (...) {
                // An exception that leaves a thread function would end the whole process, so it is
                // counted here instead; the counter is atomic because the threads share it.
                ++failures;
            }
        });
    }
    // The threads hold references to locals of this test, so they must be joined before the count
    // is read and the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    GraphicPtr strip;
    EXPECT_TRUE(GraphicCache().TryGetValue(key, strip));
}

TEST(Gradient, KeysAndStrip) {
    // White at factor 1 and a tint that blends to white share the short key.
    EXPECT_EQ(GradientCacheKey(clBtnFace, clWhite, 1.0f, 40), "15790320;40");
    EXPECT_NE(GradientCacheKey(clBtnFace, 0xFEFFFF, 1.0f, 40).find("Rx2"), std::string::npos);
    EXPECT_EQ(GradientCacheKey(clWhite, clRed, 0.0f, 40), "16777215;40");  // factor 0 blends to the white brush
    // 200 and 300 pixels share the 128-row strip.
    EXPECT_EQ(GradientCacheKey(clBtnFace, clRed, 0.5f, 200), GradientCacheKey(clBtnFace, clRed, 0.5f, 300));

    const GraphicPtr strip = GradientStrip(clBlack, clWhite, 1.0f, 100);
    ASSERT_EQ(strip->height(), 100);
    // Row 2: 75 % of the tint; mid-height and below: the brush colour.
    EXPECT_EQ(FromQColor(strip->pixelColor(0, 2)), BlendColors(clBlack, clWhite, 0.25));
    EXPECT_EQ(FromQColor(strip->pixelColor(0, 80)), clBlack);
    // Height 0 yields a null image behind a valid pointer, so the result can be dereferenced
    // without a check.
    EXPECT_TRUE(GradientStrip(clBlack, clWhite, 1.0f, 0)->isNull());
}

TEST(Gradient, DrawsIntoRect) {
    vexa::test::GuiApp();
    QImage canvas(20, 40, QImage::Format_RGB32);
    canvas.fill(Qt::magenta);
    QPainter painter(&canvas);
    DrawCachedGradient(painter, QRect(0, 0, 20, 40), clNavy, 1.0f, clWhite);
    DrawCachedGradient(painter, QRect(0, 0, 20, 0), clNavy, 1.0f, clWhite);  // empty: nothing
    painter.end();
    EXPECT_EQ(FromQColor(canvas.pixelColor(10, 39)), clWhite);
    EXPECT_NE(FromQColor(canvas.pixelColor(10, 2)), clWhite);
}

TEST(DropShadow, AlphaProfiles) {
    TDropShadow shadow;
    shadow.SetRadius(10);
    // Default profile: near the rectangle about 255 - GlobalAlpha, 1 at the outer edge.
    const QImage& corner = shadow.Tile(2);  // bottom-right, offset (R, R)
    EXPECT_EQ(qAlpha(corner.pixel(0, 0)), 127);
    // (9, 0) lies 9 pixels from the centre: t = 0.1.
    EXPECT_EQ(qAlpha(corner.pixel(9, 0)), RoundEven(127 * std::cos(0.1 * M_PI / 2 + M_PI) + 1) + 127);
    EXPECT_EQ(qAlpha(shadow.Tile(6).pixel(0, 0)), 1);  // beyond R: the outer edge
    // With 255 the amplitude 255 - GlobalAlpha is 0, which leaves the constant 1 everywhere except
    // at the centre point.
    shadow.SetGlobalAlpha(255);
    for (int i = 0; i < 8; ++i) {
        const QImage& tile = shadow.Tile(i);
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x) {
                const bool centre = (i >= 1 && i <= 3 && x == 0 && y == 0);  // the point (R, R)
                EXPECT_EQ(qAlpha(tile.pixel(x, y)), centre ? 0 : 1) << i;
            }
    }
    shadow.SetCosinusFull(true);
    EXPECT_EQ(qAlpha(shadow.Tile(0).pixel(3, 3)), 0);
}

TEST(DropShadow, RebuildsAfterChangeAndDrawsFiveTilesRightBottom) {
    vexa::test::GuiApp();
    TDropShadow shadow;
    shadow.Tile(0);
    EXPECT_EQ(shadow.BuildCount(), 1);
    // 20 is the radius a new shadow starts with; setting an equal value must not discard the
    // tiles.
    shadow.SetRadius(20);  // unchanged: no rebuild
    shadow.Tile(0);
    EXPECT_EQ(shadow.BuildCount(), 1);
    shadow.SetRadius(8);
    shadow.Tile(0);
    EXPECT_EQ(shadow.BuildCount(), 2);

    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QRegion exclude(canvas.rect());
    QPainter painter(&canvas);
    // The rectangle covers pixels 30 to 69, so 72 is the third pixel beyond its right or bottom
    // edge and 27 the third before its left or top edge. The region starts as the whole canvas and
    // loses the parts where the shadow was painted.
    shadow.DropShadow(painter, QRect(30, 30, 40, 40), true, clWhite, &exclude);
    painter.end();
    EXPECT_NE(canvas.pixelColor(72, 50), QColor(Qt::white));  // right side
    EXPECT_NE(canvas.pixelColor(50, 72), QColor(Qt::white));  // bottom side
    EXPECT_EQ(canvas.pixelColor(27, 50), QColor(Qt::white));  // left side untouched
    EXPECT_EQ(canvas.pixelColor(50, 27), QColor(Qt::white));  // top side untouched
    EXPECT_FALSE(exclude.contains(QPoint(72, 50)));
    EXPECT_TRUE(exclude.contains(QPoint(27, 50)));
    canvas.save(QString::fromStdString((vexa::test::TestOutputDir() / "drop-shadow.png").string()));
}

TEST(Pixels, GraphicToPngTransparency) {
    QImage bmp(4, 4, QImage::Format_RGB32);
    bmp.fill(Qt::red);
    bmp.setPixelColor(0, 3, Qt::green);  // bottom-left: the transparent colour
    const QImage png = GraphicToPng(bmp, true);
    ASSERT_TRUE(png.hasAlphaChannel());
    EXPECT_EQ(qAlpha(png.pixel(0, 3)), 0);
    EXPECT_EQ(qAlpha(png.pixel(1, 1)), 255);
    // A fixed transparent colour that occurs nowhere: no alpha channel.
    EXPECT_FALSE(GraphicToPng(bmp, true, clBlue).hasAlphaChannel());
    QImage filled(3, 3, QImage::Format_RGB32);
    FillBitmapPixels(filled, clRed, 7);
    // QImage reports alpha 255 for Format_RGB32, so reading 7 requires that the fill also gave the
    // image a format with alpha.
    EXPECT_EQ(filled.pixel(2, 2), qRgba(255, 0, 0, 7));
}

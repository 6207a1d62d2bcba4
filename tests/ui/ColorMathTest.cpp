/*
 * Pins the colour arithmetic to exact results, so a change in scaling or rounding shows up at
 * once. Hue, saturation and lightness run on a scale of 240, and halves go to the even neighbour.
 * Colours travel as integers with red in the lowest byte, while the top byte separates plain RGB
 * from marked values. The tests call free functions only and share no state.
 */
#include <gtest/gtest.h>

#include "ui/graphics/ColorMath.h"

using namespace vexa::ui;

TEST(ColorMath, RgbToHslTable) {
    struct Case {
        TRGBValue rgb;
        THSLValue hsl;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},          {{255, 255, 255}, {0, 0, 240}},  {{128, 128, 128}, {0, 0, 120}},
        {{255, 0, 0}, {0, 240, 120}},    {{0, 255, 0}, {80, 240, 120}},   {{0, 0, 255}, {160, 240, 120}},
        {{255, 255, 0}, {40, 240, 120}}, {{255, 0, 255}, {200, 240, 120}}, {{240, 240, 240}, {0, 0, 226}},
    };
    for (const auto& c : cases) {
        // Lightness maps 255 to 240, so a grey of 240 gives 240 * 240 / 255 = 225.9, rounded to
        // 226. Greys carry hue and saturation 0.
        const THSLValue hsl = RGBToHSL(c.rgb);
        EXPECT_EQ(hsl, c.hsl) << int(c.rgb.Red) << "," << int(c.rgb.Green) << "," << int(c.rgb.Blue) << " -> "
                              << int(hsl.Hue) << "," << int(hsl.Saturation) << "," << int(hsl.Lightness);
    }
}

TEST(ColorMath, HslRoundTripOfPrimaries) {
    for (TRGBValue rgb : {TRGBValue{255, 0, 0}, TRGBValue{0, 255, 0}, TRGBValue{0, 0, 255}, TRGBValue{255, 255, 255},
                          TRGBValue{0, 0, 0}, TRGBValue{255, 255, 0}}) {
        EXPECT_EQ(HSLToRGB(RGBToHSL(rgb)), rgb);
    }
}

TEST(ColorMath, ChangeLightness) {
    // Amount 0: the resolved colour, no palette marker.
    EXPECT_EQ(ChangeLightness(clBtnFace, 0), 0xF0F0F0u);
    // A non-zero amount puts the palette marker 2 in the top byte, so such a result does not equal
    // a plain RGB constant.
    EXPECT_EQ(ChangeLightness(0x123456, 0.2) >> 24, 2u);
    EXPECT_EQ(LightenColor(clRed, 1), 0x02FFFFFFu);
    EXPECT_EQ(DarkenColor(clRed, 1), 0x02000000u);
    // Amounts above 1 act like 1.
    EXPECT_EQ(LightenColor(clRed, 5), LightenColor(clRed, 1));
    EXPECT_EQ(DarkenColor(clRed, 5), DarkenColor(clRed, 1));
    // Button face (lightness 226) darkened by 10 %: 226 - 23 = 203.
    EXPECT_EQ(ColorToHSL(DarkenColor(clBtnFace, 0.1)).Lightness, 203);
    EXPECT_EQ(ColorToHSL(LightenColor(clBlack, 0.1)).Lightness, 24);
}

TEST(ColorMath, BlendColors) {
    EXPECT_EQ(BlendColors(clRed, clBlue, 1), clRed);
    EXPECT_EQ(BlendColors(clRed, clBlue, 0), clBlue);
    EXPECT_EQ(BlendColors(clWhite, clBlack, 0.5), RGB(128, 128, 128));  // 127.5 to even
    // The factor weights the first colour: red is 200 * 2 - 100 = 300, cut to 255, and blue is 0 *
    // 2 - 100, cut to 0.
    EXPECT_EQ(BlendColors(RGB(200, 100, 0), RGB(100, 100, 100), 2.0), RGB(255, 100, 0));  // extrapolated, clamped
    EXPECT_EQ(BlendColors(RGB(100, 100, 100), RGB(200, 200, 200), -1.0), RGB(255, 255, 255));
    EXPECT_EQ(BlendColors(0x02102030, clBtnFace, 1) >> 24, 0u);  // blends are plain RGB
}

TEST(ColorMath, GreyBrightnessContrast) {
    EXPECT_EQ(GreyColor(RGB(255, 0, 0)), RGB(76, 76, 76));  // 76.5 to even
    EXPECT_EQ(GreyColor(clWhite), clWhite);
    EXPECT_EQ(GreyOutColor(clRed, 1), GreyColor(clRed));
    EXPECT_DOUBLE_EQ(ColorBrightness(clWhite), 1.0);
    EXPECT_DOUBLE_EQ(BrightnessDifference(clWhite, clBlack), 1.0);
    EXPECT_EQ(ContrastColor(clBlack, 1, 0.5f), clWhite);
    EXPECT_EQ(ContrastColor(clWhite, 1, 0.5f), clBlack);
    EXPECT_EQ(ContrastColor(clNavy, 0, 0.5f), clNavy);
}

TEST(ColorMath, ClampsAndSystemColours) {
    EXPECT_EQ(ClampByte(300.0f), 255);
    EXPECT_EQ(ClampByte(-3.0f), 0);
    EXPECT_EQ(ClampByte(2.5f), 2);
    EXPECT_EQ(ClampLightness(-4), 0);
    EXPECT_EQ(ClampLightness(241), 240);
    EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0u);
    EXPECT_EQ(ColorToRGB(clHighlight), RGB(0x00, 0x78, 0xD7));
    // A value marked with 2 passes through with its marker; only system colours are resolved.
    EXPECT_EQ(ColorToRGB(0x02123456), 0x02123456u);
}

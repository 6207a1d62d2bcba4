/*
 * Mixes, lightens, greys and compares colours, passing the channels through small structs.
 * Blending works channel by channel, while lightness changes go from RGB to HSL and back, with
 * rounding in both directions. Functions that take a TColor resolve it directly or through a
 * helper, and no state is shared.
 */
#include "ui/graphics/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace vexa::ui {

// nearbyint follows the current floating-point rounding mode, so halves go to even under the
// default mode.
int RoundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// The limits are tested before the cast, because converting an out-of-range float to a byte is
// undefined.
std::uint8_t ClampByte(float value) {
    if (value > 255.0f) return 255;
    if (value < 0.0f) return 0;
    return static_cast<std::uint8_t>(std::nearbyint(value));
}

int ClampLightness(int value) { return std::clamp(value, 0, 240); }

TBGRValue ColorToBGRValue(TColor Color) {
    const TColor c = ColorToRGB(Color);
    return TBGRValue{GetBValue(c), GetGValue(c), GetRValue(c)};
}

TColor BGRValueToColor(TBGRValue bgr) { return RGB(bgr.Red, bgr.Green, bgr.Blue); }

// Factor is the share of A: 1 gives A, 0 gives B. Channels 200 and 100 at 0.75 give 200 - 100 ·
// 0.25 = 175. A Factor outside 0..1 extrapolates until ClampByte stops it.
TBGRValue BlendBGRValues(TBGRValue A, TBGRValue B, double Factor) {
    auto mix = [Factor](std::uint8_t a, std::uint8_t b) {
        return ClampByte(static_cast<float>(a + (static_cast<double>(b) - a) * (1.0 - Factor)));
    };
    return TBGRValue{mix(A.Blue, B.Blue), mix(A.Green, B.Green), mix(A.Red, B.Red)};
}

TColor BlendColors(TColor A, TColor B, double Factor) {
    return BGRValueToColor(BlendBGRValues(ColorToBGRValue(A), ColorToBGRValue(B), Factor));
}

THSLValue RGBToHSL(TRGBValue rgb) {
    const double r = rgb.Red / 255.0, g = rgb.Green / 255.0, b = rgb.Blue / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double l = (mx + mn) / 2.0;
    // Greys leave here, since d would be 0 and is a divisor below.
    if (mx == mn) return THSLValue{0, 0, static_cast<std::uint8_t>(RoundEven(l * 240.0))};
    const double d = mx - mn;
    const double s = l <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    double h = 0;
    if (r == mx) h = (g - b) / d;
    if (g == mx) h = 2.0 + (b - r) / d;
    if (b == mx) h = 4.0 + (r - g) / d;
    // h counts sixths of the circle, 40 units each: pure blue gives 4 · 40 = 160.
    h *= 40.0;
    if (h < 0) h += 240.0;
    return THSLValue{static_cast<std::uint8_t>(RoundEven(h) % 256), static_cast<std::uint8_t>(RoundEven(s * 240.0)),
                     static_cast<std::uint8_t>(RoundEven(l * 240.0))};
}

// h is in degrees and is corrected by one turn at most, which is enough for the ±120 offsets of
// HSLToRGB.
double HueToRGB(double m1, double m2, double h) {
    if (h > 360) h -= 360;
    if (h < 0) h += 360;
    if (h < 60) return m1 + (m2 - m1) * h / 60.0;
    if (h < 180) return m2;
    if (h < 240) return m1 + (m2 - m1) * (240.0 - h) / 60.0;
    return m1;
}

TRGBValue HSLToRGB(THSLValue hsl) {
    const double h = hsl.Hue * 360.0 / 240.0;
    const double s = hsl.Saturation / 240.0;
    const double l = hsl.Lightness / 240.0;
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(RoundEven(v * 255.0), 0, 255)); };
    if (s == 0) return TRGBValue{byte(l), byte(l), byte(l)};
    // m2 and m1 are the highest and lowest channel levels. Hue 0, saturation 240, lightness 120
    // gives 1 and 0: red, read at 120 degrees, gets m2, while green and blue get m1.
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    return TRGBValue{byte(HueToRGB(m1, m2, h + 120.0)), byte(HueToRGB(m1, m2, h)), byte(HueToRGB(m1, m2, h - 120.0))};
}

// The marker makes the result differ from a plain colour under ==: white becomes 0x02FFFFFF, not
// clWhite.
TColor RGBValueToColor(TRGBValue rgb) { return 0x02000000u | RGB(rgb.Red, rgb.Green, rgb.Blue); }

THSLValue ColorToHSL(TColor Color) {
    const TColor c = ColorToRGB(Color);
    return RGBToHSL(TRGBValue{GetRValue(c), GetGValue(c), GetBValue(c)});
}

TColor HSLToColor(THSLValue hsl) { return RGBValueToColor(HSLToRGB(hsl)); }

TColor ChangeLightness(TColor Color, double Amount) {
    const TColor c = ColorToRGB(Color);
    const double a = std::clamp(Amount, -1.0, 1.0);
    // Skipping the HSL round trip avoids its rounding and adds no palette marker.
    if (a == 0) return c;
    THSLValue hsl = ColorToHSL(c);
    const int l = hsl.Lightness;
    // Amount is a share of the way to black or white: from lightness 120, 0.5 gives 180 and -0.5
    // gives 60.
    if (a < 0) {
        hsl.Lightness = static_cast<std::uint8_t>(ClampLightness(l - RoundEven(l * -a)));
    } else {
        hsl.Lightness = static_cast<std::uint8_t>(ClampLightness(l + RoundEven((240 - l) * a)));
    }
    return HSLToColor(hsl);
}

TColor LightenColor(TColor Color, double Amount) { return ChangeLightness(Color, Amount); }
TColor DarkenColor(TColor Color, double Amount) { return ChangeLightness(Color, -Amount); }

// The weighted formula is the one in use; the plain mean stays for completeness.
constexpr bool kUseWeightedGrey = true;

TColor GreyColor(TColor Color) {
    const TColor c = ColorToRGB(Color);
    const double r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    const int level = kUseWeightedGrey ? RoundEven(0.3 * r + 0.59 * g + 0.11 * b) : RoundEven((r + g + b) / 3.0);
    const std::uint8_t v = ClampByte(static_cast<float>(level));
    return RGB(v, v, v);
}

TColor GreyOutColor(TColor Color, double Factor) { return BlendColors(GreyColor(Color), Color, Factor); }

double ColorBrightness(TColor Color) {
    const TColor c = ColorToRGB(Color);
    return (GetRValue(c) + GetGValue(c) + GetBValue(c)) / 765.0;
}

// Compares unweighted channel sums, so pure red and pure blue differ by 0.
double BrightnessDifference(TColor A, TColor B) {
    const TColor a = ColorToRGB(A), b = ColorToRGB(B);
    const int sa = GetRValue(a) + GetGValue(a) + GetBValue(a);
    const int sb = GetRValue(b) + GetGValue(b) + GetBValue(b);
    return std::abs(sa - sb) / 765.0;
}

// Amount is the share of black or white mixed in; a brightness equal to Threshold takes black.
TColor ContrastColor(TColor Color, double Amount, float Threshold) {
    const TColor target = ColorBrightness(Color) < Threshold ? clWhite : clBlack;
    return BlendColors(target, Color, Amount);
}

}  // namespace vexa::ui

#pragma once
#include <cstdint>

#include "ui/graphics/Color.h"

namespace vexa::ui {

struct TRGBValue {
    std::uint8_t Red, Green, Blue;
};
struct TBGRValue {
    std::uint8_t Blue, Green, Red;
};
// Hue, saturation, lightness, each on 0..240 (240 = the full circle / 100 %).
struct THSLValue {
    std::uint8_t Hue, Saturation, Lightness;
};

inline bool operator==(const THSLValue& a, const THSLValue& b) {
    return a.Hue == b.Hue && a.Saturation == b.Saturation && a.Lightness == b.Lightness;
}
inline bool operator==(const TRGBValue& a, const TRGBValue& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

// The colour arithmetic of the component library. Every input colour is resolved
// (system colours to RGB) first. Colours made through the lightness conversion carry the
// palette-relative marker 2 in the high byte; blends give plain RGB.
TColor BlendColors(TColor A, TColor B, double Factor);
TColor ChangeLightness(TColor Color, double Amount);
TColor LightenColor(TColor Color, double Amount);
TColor DarkenColor(TColor Color, double Amount);
TColor GreyColor(TColor Color);
TColor GreyOutColor(TColor Color, double Factor);
double ColorBrightness(TColor Color);
double BrightnessDifference(TColor A, TColor B);
TColor ContrastColor(TColor Color, double Amount, float Threshold);

THSLValue RGBToHSL(TRGBValue rgb);
TRGBValue HSLToRGB(THSLValue hsl);
double HueToRGB(double m1, double m2, double h);
THSLValue ColorToHSL(TColor Color);
TColor HSLToColor(THSLValue hsl);
TColor RGBValueToColor(TRGBValue rgb);
int ClampLightness(int value);
std::uint8_t ClampByte(float value);
TBGRValue ColorToBGRValue(TColor Color);
TColor BGRValueToColor(TBGRValue bgr);
TBGRValue BlendBGRValues(TBGRValue A, TBGRValue B, double Factor);

// Rounds to the nearest integer, halves to the even neighbour.
int RoundEven(double value);

}  // namespace vexa::ui

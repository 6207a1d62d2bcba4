/*
 * Scales a value by powers of ten until its magnitude fits the wanted digits, rounds it there to a
 * multiple of Step and scales it back.
 */
#include "framework/gui/NiceValue.h"

#include <cfenv>
#include <cmath>

namespace vexa::gui {

double RoundToNiceValue(double Value, int Digits, int Step) {
    if (std::fabs(Value) < 1e-16) return Value;
    if (Step != 1 && Step != 2 && Step != 5) Step = 1;
    if (Digits < 1) Digits = 1;

    double limit = std::pow(10.0, Digits);
    int exponent = 0;
    if (std::fabs(Value) > limit) {
        while (std::fabs(Value) > limit) {
            Value /= 10.0;
            ++exponent;
        }
    } else {
        limit /= 10.0;
        while (limit > std::fabs(Value)) {
            Value *= 10.0;
            --exponent;
        }
    }
    // nearbyint rounds halves to even in the default rounding mode.
    const double units = std::nearbyint(Value / Step);
    return units * Step * std::pow(10.0, exponent);
}

}  // namespace vexa::gui

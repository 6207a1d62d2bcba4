/*
 * Formats speeds given in steps per second as German text, with a unit word and a period. The
 * scales share their owner's unit words and reach the chart through it, and a setter that really
 * changes something asks the chart to repaint.
 */
#include "ui/progress/UnitScales.h"

#include "framework/gui/NiceValue.h"

namespace vexa::ui {

TUnitScale::TUnitScale(TUnitScales& owner, TUnitPeriod defaultPeriod)
    : fOwner(owner), fDefaultPeriod(defaultPeriod), fUnitPeriod(defaultPeriod) {}

void TUnitScale::SetRoundArity(int value) {
    if (value == fRoundArity) return;
    fRoundArity = value;
    fOwner.Chart().InvalidateChart();
}

void TUnitScale::SetDecimalPlaces(int value) {
    if (value == fDecimalPlaces) return;
    fDecimalPlaces = value;
    fOwner.Chart().InvalidateChart();
}

void TUnitScale::SetUnitPeriod(TUnitPeriod value) {
    if (value == fUnitPeriod) return;
    fUnitPeriod = value;
    fOwner.Chart().InvalidateChart();
}

std::string TUnitScale::FormatValue(double AValue, const FormatSettings&) const {
    const std::int64_t divisor = fOwner.Chart().Divisor();
    // A divisor below 1 counts as 1, which also rules out a division by zero.
    double v = AValue / static_cast<double>(divisor < 1 ? 1 : divisor);
    const char* period = "Sek.";
    if (fUnitPeriod == TUnitPeriod::upMinute) {
        v *= 60;
        period = "Min.";
    } else if (fUnitPeriod == TUnitPeriod::upHour) {
        v *= 3600;
        period = "Std.";
    }
    v = gui::RoundToNiceValue(v, fRoundArity, 1);
    // The word follows the rounded number, so it agrees with what is printed; with divisor 1, 2.5
    // steps per second become 150 per minute before rounding.
    const std::string& word = v == 1.0 ? fOwner.ViewUnitSingular() : fOwner.ViewUnit();
    // The formatter always writes with the fixed German settings the chart copied.
    return Format("%.*n %s je %s", {fDecimalPlaces, v, word, period});
}

// The scales just store the reference to this object while it is still being built; they must not
// read the unit words yet.
TUnitScales::TUnitScales(IProgressChartHost& chart)
    : fChart(chart),
      fViewSpeedCurrent(std::make_unique<TUnitScale>(*this, TUnitPeriod::upHour)),
      fViewSpeedOverall(std::make_unique<TUnitScale>(*this, TUnitPeriod::upMinute)),
      fViewSpeedInChart(std::make_unique<TUnitScale>(*this, TUnitPeriod::upSecond)) {}

void TUnitScales::SetViewUnit(const std::string& value) {
    if (value == fViewUnit) return;
    fViewUnit = value;
    fChart.InvalidateChart();
}

void TUnitScales::SetViewUnitSingular(const std::string& value) {
    if (value == fViewUnitSingular) return;
    fViewUnitSingular = value;
    fChart.InvalidateChart();
}

}  // namespace vexa::ui

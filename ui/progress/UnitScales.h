/*
 * Holds the settings by which a chart writes its speeds: three scales with their own period and
 * rounding, and one pair of unit words common to them. The owner creates the scales and hands out
 * references, and each scale refers back to it for words, divisor and repaint.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Format.h"
#include "ui/progress/ProgressTypes.h"

namespace vexa::ui {

enum class TUnitPeriod : std::uint8_t { upSecond, upMinute, upHour };

class TUnitScales;

// How one speed is written: per second, minute or hour, rounded to a few significant
// digits ("150 Dinger je Min.").
class TUnitScale {
public:
    TUnitScale(TUnitScales& owner, TUnitPeriod defaultPeriod);

    int RoundArity() const { return fRoundArity; }
    int DecimalPlaces() const { return fDecimalPlaces; }
    TUnitPeriod UnitPeriod() const { return fUnitPeriod; }
    // Stays as given at construction; SetUnitPeriod leaves it alone, so the two can be compared.
    TUnitPeriod DefaultPeriod() const { return fDefaultPeriod; }
    void SetRoundArity(int value);
    void SetDecimalPlaces(int value);
    void SetUnitPeriod(TUnitPeriod value);

    // AValue in steps per second.
    std::string FormatValue(double AValue, const FormatSettings& AFormatSettings) const;

private:
    TUnitScales& fOwner;
    int fRoundArity = 3;
    int fDecimalPlaces = 0;
    TUnitPeriod fDefaultPeriod;
    TUnitPeriod fUnitPeriod;
};

class TUnitScales {
public:
    explicit TUnitScales(IProgressChartHost& chart);
    // The scales refer to their owner, so those taken over by a copy would still point to the old
    // object.
    TUnitScales(const TUnitScales&) = delete;
    TUnitScales& operator=(const TUnitScales&) = delete;

    TUnitScale& ViewSpeedCurrent() { return *fViewSpeedCurrent; }
    TUnitScale& ViewSpeedOverall() { return *fViewSpeedOverall; }
    TUnitScale& ViewSpeedInChart() { return *fViewSpeedInChart; }
    const std::string& ViewUnit() const { return fViewUnit; }
    const std::string& ViewUnitSingular() const { return fViewUnitSingular; }
    void SetViewUnit(const std::string& value);
    void SetViewUnitSingular(const std::string& value);
    IProgressChartHost& Chart() const { return fChart; }

private:
    // Not owned; the chart must outlive this object, as setters and FormatValue call into it.
    IProgressChartHost& fChart;
    std::unique_ptr<TUnitScale> fViewSpeedCurrent, fViewSpeedOverall, fViewSpeedInChart;
    std::string fViewUnit = "Dinger";
    std::string fViewUnitSingular = "Ding";
};

}  // namespace vexa::ui

#pragma once
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <vector>

#include "ui/progress/ProgressTypes.h"

namespace vexa::ui {

class Tvx_ProgressChartArray;

// One sample of the speed history.
struct Tvx_ProgressChartItem {
    const Tvx_ProgressChartArray* Owner = nullptr;
    float Speed = 0;         // overall: steps × 1000 / ms since the reset
    float SpeedCurrent = 0;  // from the moving average
    std::uint64_t Tick = 0;
    std::int64_t Steps = 0;

    // Speed relative to the history's largest one (0 without owner or maximum).
    double RelativeSpeed() const;
    // Steps / (Max − Min); 0 for an empty range.
    double Progress() const;
    // The sample's point in ARect: x by progress, y by relative speed between
    // AMinValue (bottom) and AMaxValue (top), limited to the rectangle.
    QPoint GetPoint(const QRect& ARect, double AMinValue, double AMaxValue) const;
};

// The speed history that the chart's curve is drawn from: a sample is finished each
// time the share done moved on by half a percent (a twentieth after three seconds).
class Tvx_ProgressChartArray {
public:
    explicit Tvx_ProgressChartArray(IProgressChartHost& chart);
    Tvx_ProgressChartArray(const Tvx_ProgressChartArray&) = delete;
    Tvx_ProgressChartArray& operator=(const Tvx_ProgressChartArray&) = delete;

    void AddValue(double APercentReal, std::int64_t ASteps, double ASpeedCurrent);
    void Clear();

    IProgressChartHost& Owner() const { return fOwner; }
    const Tvx_ProgressChartItem& Current() const { return fCurrent; }
    const std::vector<Tvx_ProgressChartItem>& Items() const { return fItems; }
    double MaxSpeed() const { return fMaxSpeed; }
    std::int64_t Total() const { return fTotal; }
    double LastPercent() const { return fLastPercent; }

private:
    IProgressChartHost& fOwner;
    Tvx_ProgressChartItem fCurrent;
    std::vector<Tvx_ProgressChartItem> fItems;
    double fMaxSpeed = 0;
    std::int64_t fTotal = 0;
    double fLastPercent = 0;
};

// Rounding to the nearest integer, halves to the even neighbour.
int RoundEvenInt(double value);

}  // namespace vexa::ui

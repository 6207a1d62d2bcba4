/*
 * Keeps the speed history behind a progress curve and turns its samples into points. AddValue
 * feeds one live sample, files a copy of it once progress has moved far enough, and raises the
 * speed maximum. Samples reach that maximum through their Owner pointer, so earlier ones sink in
 * relative terms when a faster one arrives. Clear starts a new run.
 */
#include "ui/progress/ProgressHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/progress/ProgressClock.h"

namespace vexa::ui {

int RoundEvenInt(double value) {
    // Infinities and NaN give 0. Other values are clamped before the cast, because converting a
    // double outside the int range is undefined.
    if (!std::isfinite(value)) return 0;
    const double r = std::nearbyint(value);  // default rounding mode: halves to even
    return static_cast<int>(std::clamp(r, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

double Tvx_ProgressChartItem::RelativeSpeed() const {
    if (!Owner || Owner->MaxSpeed() == 0) return 0;
    const double speed = Owner->Owner().Mode() == TModes::cmAverage ? Speed : SpeedCurrent;
    return speed / Owner->MaxSpeed();
}

double Tvx_ProgressChartItem::Progress() const {
    if (!Owner) return 0;
    const double range = static_cast<double>(Owner->Owner().Max()) - static_cast<double>(Owner->Owner().Min());
    if (range <= 0) return 0;
    return static_cast<double>(Steps) / range;
}

QPoint Tvx_ProgressChartItem::GetPoint(const QRect& ARect, double AMinValue, double AMaxValue) const {
    // QRect's right and bottom are inclusive; the chart works with exclusive edges.
    const int left = ARect.left(), top = ARect.top();
    const int right = ARect.left() + ARect.width(), bottom = ARect.top() + ARect.height();
    const int x = left + RoundEvenInt((right - left) * Progress());
    int y = bottom;
    // Equal limits would divide by zero, so y then stays at the bottom. Between top 0 and bottom
    // 100 with limits 0 and 1.2, a relative speed of 0.6 gives 0.6 × −100 / 1.2 + 100 = 50.
    if (AMaxValue != AMinValue)
        y = RoundEvenInt((RelativeSpeed() - AMinValue) * (top - bottom) / (AMaxValue - AMinValue) + bottom);
    y = std::clamp(y, std::min(top, bottom), std::max(top, bottom));
    return {x, y};
}

Tvx_ProgressChartArray::Tvx_ProgressChartArray(IProgressChartHost& chart) : fOwner(chart) { Clear(); }

void Tvx_ProgressChartArray::AddValue(double APercentReal, std::int64_t ASteps, double ASpeedCurrent) {
    if (ASteps <= 0) return;
    const std::uint64_t now = fOwner.Clock().TickMs();
    const std::uint64_t age = now > fCurrent.Tick ? now - fCurrent.Tick : 0;
    const double diff = std::fabs(APercentReal - fLastPercent);
    if (diff >= 0.005 || (diff >= 0.0005 && age >= 3000)) {
        // The copy is filed before ASteps is added, so a finished sample holds the total up to the
        // previous call.
        fItems.push_back(fCurrent);
        fLastPercent = APercentReal;
        fCurrent.Speed = 0;
        fCurrent.Tick = now;
    }
    fTotal += ASteps;
    fCurrent.Steps = fTotal;
    const std::uint64_t elapsed = fOwner.ElapsedMs();
    fCurrent.Speed = elapsed > 0 ? static_cast<float>(static_cast<double>(fTotal) * 1000.0 / static_cast<double>(elapsed)) : 0.0f;
    fCurrent.SpeedCurrent = static_cast<float>(ASpeedCurrent);
    const double candidate = fOwner.Mode() == TModes::cmCurrent ? fCurrent.SpeedCurrent : fCurrent.Speed;
    fMaxSpeed = std::max(fMaxSpeed, candidate);
}

void Tvx_ProgressChartArray::Clear() {
    fLastPercent = 0;
    // The live sample starts empty: steps and speed of the previous run would otherwise
    // reach the first sample finished after the reset.
    fCurrent = Tvx_ProgressChartItem{};
    // The fresh sample has no owner, and without one RelativeSpeed and Progress return 0.
    fCurrent.Owner = this;
    fCurrent.Tick = fOwner.Clock().TickMs();
    fItems.clear();
    fTotal = 0;
    fMaxSpeed = 0;
}

}  // namespace vexa::ui

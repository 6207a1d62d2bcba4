#pragma once
#include "ui/progress/ProgressClock.h"
#include "ui/progress/ProgressTypes.h"

namespace vexa::test {

// A clock moved by hand: tick and wall clock advance together.
class ManualClock : public ui::IProgressClock {
public:
    std::uint64_t TickMs() const override { return tick; }
    double Now() const override { return now; }
    void Advance(std::uint64_t ms) {
        tick += ms;
        now += static_cast<double>(ms) / 86400000.0;
    }
    std::uint64_t tick = 100000;
    double now = 46000.5;  // a day at noon
};

// The chart as the statistics objects see it.
class FakeProgressHost : public ui::IProgressChartHost {
public:
    ui::TModes Mode() const override { return mode; }
    std::int64_t Min() const override { return min; }
    std::int64_t Max() const override { return max; }
    std::int64_t Divisor() const override { return divisor; }
    std::uint64_t ElapsedMs() const override { return clock.tick - resetTick; }
    const ui::IProgressClock& Clock() const override { return clock; }
    ui::Tvx_ProgressChartViewOptions ViewOptions() const override { return options; }
    void SetViewOptions(ui::Tvx_ProgressChartViewOptions value) override { options = value; }
    void InvalidateChart() override { ++invalidations; }

    ManualClock clock;
    std::uint64_t resetTick = clock.tick;
    ui::TModes mode = ui::TModes::cmCurrent;
    std::int64_t min = 0, max = 100, divisor = 1;
    ui::Tvx_ProgressChartViewOptions options = ui::kDefaultViewOptions;
    int invalidations = 0;
};

}  // namespace vexa::test

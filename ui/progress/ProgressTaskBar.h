#pragma once
#include "ui/progress/ProgressChartPainter.h"

namespace vexa::ui {

// Mirrors a chart's progress on the program's launcher entry. Held by the chart while
// its ShowInTaskBar is on; clears the progress when it ends.
class Tvx_ProgressTaskBar : public Ivx_ProgressChartPainter {
public:
    Tvx_ProgressTaskBar() = default;
    ~Tvx_ProgressTaskBar() override;

    void SetViewOptions(Tvx_ProgressChartViewOptions) override {}
    void SetProgressChart(Tvx_ProgressChart* Value) override;
    void SetAutoHeight(bool) override {}
    void ReleaseProgressChart() override { fChart = nullptr; }
    void Paint() override { UpdateTaskBar(); }
    void Invalidate() override {}
    void Update() override { UpdateTaskBar(); }
    void LayoutChanged() override {}
    void ChartReset() override {}
    void PositionChanged() override {}

    void UpdateTaskBar();

private:
    Tvx_ProgressChart* fChart = nullptr;
};

}  // namespace vexa::ui

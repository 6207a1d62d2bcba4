/*
 * Reports a chart's progress to the launcher entry by joining the chart's painter list, so that
 * the chart's Paint and Update calls end in UpdateTaskBar. Destruction leaves that list and hides
 * the progress.
 */
#include "ui/progress/ProgressTaskBar.h"

#include <cmath>

#include "ui/progress/ProgressChart.h"
#include "ui/progress/TaskBar.h"

namespace vexa::ui {

Tvx_ProgressTaskBar::~Tvx_ProgressTaskBar() {
    if (fChart) fChart->Painters().Remove(this);
    Tvx_TaskBar3::SetProgressState(TTaskBarProgressState::tbsNone);
}

void Tvx_ProgressTaskBar::SetProgressChart(Tvx_ProgressChart* Value) {
    if (Value == fChart) return;
    if (fChart && !Value) fChart->Painters().Remove(this);
    fChart = Value;
    if (fChart) fChart->Painters().Add(this);
}

void Tvx_ProgressTaskBar::UpdateTaskBar() {
    if (!fChart) return;
    if (fChart->Position() > fChart->Min()) {
        // Whole percents, cut off rather than rounded: a PercentReal of 0.999 is sent as 99 of
        // 100.
        Tvx_TaskBar3::SetProgressValue(static_cast<std::uint64_t>(std::trunc(fChart->PercentReal() * 100)), 100);
        Tvx_TaskBar3::SetProgressState(TTaskBarProgressState::tbsNormal);
    } else {
        Tvx_TaskBar3::SetProgressState(TTaskBarProgressState::tbsNone);
    }
}

}  // namespace vexa::ui

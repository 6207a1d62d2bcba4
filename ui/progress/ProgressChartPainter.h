#pragma once
#include <functional>
#include <string>

#include "ui/progress/ProgressTypes.h"

class QWidget;

namespace vexa::ui {

class Tvx_ProgressChart;

// Something that draws a chart's state: the main painter control, the task-bar mirror.
// The chart calls these on the GUI thread; a painter enters itself in, and leaves,
// the chart's painter list in SetProgressChart.
class Ivx_ProgressChartPainter {
public:
    virtual ~Ivx_ProgressChartPainter() = default;
    virtual void SetViewOptions(Tvx_ProgressChartViewOptions Value) = 0;
    virtual void SetProgressChart(Tvx_ProgressChart* Value) = 0;
    virtual void SetAutoHeight(bool Value) = 0;
    // The chart goes: forget it without touching its painter list.
    virtual void ReleaseProgressChart() = 0;
    virtual void Paint() = 0;
    virtual void Invalidate() = 0;
    virtual void Update() = 0;
    virtual void LayoutChanged() = 0;
    virtual void ChartReset() = 0;
    virtual void PositionChanged() = 0;
};

// A painter class: a name (what `PainterClass` selects, "<" + name + ">") and how to
// make its control for a chart. Classes compare by identity.
struct Tvx_ProgressChartPainterClass {
    std::string ClassName;
    // Makes the control with the chart as parent; the chart owns it through Qt.
    std::function<QWidget*(Tvx_ProgressChart* owner)> Create;
};
using PainterClassRef = const Tvx_ProgressChartPainterClass*;

// A progress bar that the default painter drives when the chart area is too small.
class Ivx_ProgressChartStyleProcessBar {
public:
    virtual ~Ivx_ProgressChartStyleProcessBar() = default;
    virtual void SetMin(int Value) = 0;
    virtual int GetMin() const = 0;
    virtual void SetMax(int Value) = 0;
    virtual int GetMax() const = 0;
    virtual void SetPosition(int Value) = 0;
    virtual int GetPosition() const = 0;
    virtual QWidget* GetControl() const = 0;
};

}  // namespace vexa::ui

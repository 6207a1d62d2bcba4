#pragma once
#include <QProgressBar>
#include <memory>

#include "ui/progress/ProgressChartPainter.h"

namespace vexa::ui {

// The default painter's stand-in when the chart area is too small: a platform progress
// bar, child of the painter control.
class TVCLProgressChartStyleProgressBar : public Ivx_ProgressChartStyleProcessBar {
public:
    explicit TVCLProgressChartStyleProgressBar(QWidget* painter);
    ~TVCLProgressChartStyleProgressBar() override;

    void SetMin(int Value) override { fBar->setMinimum(Value); }
    int GetMin() const override { return fBar->minimum(); }
    void SetMax(int Value) override { fBar->setMaximum(Value); }
    int GetMax() const override { return fBar->maximum(); }
    // Passes through Value + 1 so an animated bar jumps instead of crawling.
    void SetPosition(int Value) override;
    int GetPosition() const override { return fBar->value(); }
    QWidget* GetControl() const override { return fBar.get(); }

private:
    std::unique_ptr<QProgressBar> fBar;
};

}  // namespace vexa::ui

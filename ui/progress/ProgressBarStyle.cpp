#include "ui/progress/ProgressBarStyle.h"

namespace vexa::ui {

TVCLProgressChartStyleProgressBar::TVCLProgressChartStyleProgressBar(QWidget* painter)
    : fBar(std::make_unique<QProgressBar>(painter)) {
    fBar->setTextVisible(false);
    // The painter draws the bar into its own picture; the bar itself never shows.
    fBar->setVisible(false);
}

TVCLProgressChartStyleProgressBar::~TVCLProgressChartStyleProgressBar() = default;

void TVCLProgressChartStyleProgressBar::SetPosition(int Value) {
    if (fBar->value() == Value) return;
    fBar->setValue(Value + 1);
    fBar->setValue(Value);
}

}  // namespace vexa::ui

/*
 * Keeps three free text lines of the chart, each tied to one view option. Changes repaint the
 * chart while the line is visible.
 */
#include "ui/progress/UserDefined.h"

namespace vexa::ui {

void TUserDefinedItem::SetHeader(const std::string& value) {
    if (value == fHeader) return;
    fHeader = value;
    // A header alone does not switch a hidden line on, unlike a value.
    if (fOwner.Chart().ViewOptions().Contains(fOption)) fOwner.Chart().InvalidateChart();
}

void TUserDefinedItem::SetValue(const std::string& value) {
    if (value == fValue) return;
    fValue = value;
    IProgressChartHost& chart = fOwner.Chart();
    // A hidden line is switched on through the chart's view options, without a repaint request
    // from here.
    if (chart.ViewOptions().Contains(fOption)) chart.InvalidateChart();
    else chart.SetViewOptions(chart.ViewOptions().With(fOption));
}

void TUserDefinedItem::Assign(const TUserDefinedItem* source) {
    if (!source) {
        fHeader.clear();
        fValue.clear();
        return;
    }
    fHeader = source->fHeader;
    fValue = source->fValue;
}

TUserDefined::TUserDefined(IProgressChartHost& chart) : fChart(chart) {
    fItems[0] = std::make_unique<TUserDefinedItem>(*this, vUserDefined0);
    fItems[1] = std::make_unique<TUserDefinedItem>(*this, vUserDefined1);
    fItems[2] = std::make_unique<TUserDefinedItem>(*this, vUserDefined2);
}

}  // namespace vexa::ui

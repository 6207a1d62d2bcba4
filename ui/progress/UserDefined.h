#pragma once
#include <array>
#include <memory>
#include <string>

#include "ui/progress/ProgressTypes.h"

namespace vexa::ui {

class TUserDefined;

// One free text line of the chart (header and value); setting a value switches the
// line on.
class TUserDefinedItem {
public:
    TUserDefinedItem(TUserDefined& owner, Tvx_ProgressChartViewOption option) : fOwner(owner), fOption(option) {}

    const std::string& Header() const { return fHeader; }
    const std::string& Value() const { return fValue; }
    void SetHeader(const std::string& value);
    void SetValue(const std::string& value);
    // Copies header and value without the setters' reactions; nullptr empties both.
    void Assign(const TUserDefinedItem* source);
    Tvx_ProgressChartViewOption Option() const { return fOption; }

private:
    TUserDefined& fOwner;
    Tvx_ProgressChartViewOption fOption;
    std::string fHeader, fValue;
};

class TUserDefined {
public:
    explicit TUserDefined(IProgressChartHost& chart);
    TUserDefined(const TUserDefined&) = delete;
    TUserDefined& operator=(const TUserDefined&) = delete;

    TUserDefinedItem& UserDefined0() { return *fItems[0]; }
    TUserDefinedItem& UserDefined1() { return *fItems[1]; }
    TUserDefinedItem& UserDefined2() { return *fItems[2]; }
    // Line 0..2.
    TUserDefinedItem& Item(int index) { return *fItems.at(static_cast<std::size_t>(index)); }
    IProgressChartHost& Chart() const { return fChart; }

private:
    IProgressChartHost& fChart;
    std::array<std::unique_ptr<TUserDefinedItem>, 3> fItems;
};

}  // namespace vexa::ui

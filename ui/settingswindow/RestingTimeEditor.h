#pragma once
#include <QDialog>
#include <QTimeEdit>

#include "mailservice/settings/RestingTime.h"
#include "ui/bitmask/BitMaskGroup.h"

namespace vexa {

// "Ruhezeit bearbeiten": the weekdays, begin and end of one period. The period is
// written only when the dialog is left with "Übernehmen".
class TRestingTime_Editor : public QDialog {
    Q_OBJECT
public:
    explicit TRestingTime_Editor(QWidget* owner);

    void SetValue(IRestingTime_ItemPtr aItem);
    // Shows the dialog for the period; true when it was left with "Übernehmen" (the
    // period then holds the edited values).
    static bool EditRestingTimeItem(const IRestingTime_ItemPtr& aItem, QWidget* owner);

    ui::Tvx_BitMaskGroup& Days() { return *grp_Days; }
    QTimeEdit& StartTime() { return *edt_StartTime; }
    QTimeEdit& EndTime() { return *edt_EndTime; }

    void done(int result) override;

private:
    IRestingTime_ItemPtr FValue;
    ui::Tvx_BitMaskGroup* grp_Days = nullptr;
    QTimeEdit* edt_StartTime = nullptr;
    QTimeEdit* edt_EndTime = nullptr;
};

// The time of day of a period boundary and back (the fraction of the day).
QTime TimeOfDay(TDateTime aValue);
TDateTime DayFraction(const QTime& aTime);

}  // namespace vexa

#pragma once
#include <QAction>
#include <QDialog>
#include <QTreeWidget>

#include "mailservice/settings/RestingTime.h"

namespace vexa {

// "Ruhezeiten": lists the periods of its own copy of a list and adds, edits and
// deletes them; the caller takes the copy only after "Schließen".
class TRestPeriods_Editor : public QDialog {
    Q_OBJECT
public:
    explicit TRestPeriods_Editor(QWidget* owner);

    void SetRestPeriods(const TRestingTime_List& aValue);
    const TRestingTime_List& RestPeriods() const { return FRestPeriods; }

    QTreeWidget& List() { return *lv_RestingPeriods; }
    QAction& AddAction() { return *act_RestingTimePeriodAdd; }
    QAction& DeleteAction() { return *act_RestingPeriodDelete; }

    void act_RestingTimePeriodAddExecute();
    void act_RestingPeriodDeleteExecute();
    void lv_RestingPeriodsDblClick();
    void pup_RestingPopup();

private:
    QTreeWidgetItem* AddRow(const IRestingTime_ItemPtr& aItem, int aPosition);
    static void ShowTexts(QTreeWidgetItem& row, const IRestingTime_Item& aItem);
    int IndexOfRow(const QTreeWidgetItem* row) const;

    TRestingTime_List FRestPeriods;
    QTreeWidget* lv_RestingPeriods = nullptr;
    QAction* act_RestingTimePeriodAdd = nullptr;
    QAction* act_RestingPeriodDelete = nullptr;
};

}  // namespace vexa

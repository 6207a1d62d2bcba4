#pragma once
#include <QDialog>

#include <functional>
#include <map>

#include "framework/core/Guid.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace vexa {

// The registered services (tick = State bit 0, name, version, program) read once when
// the window opens, with the selected service's description below. A tick changes only
// while Ctrl is held and is saved at once; "Einstellungen..." starts a service's own
// settings window.
class TVEXA_VezerudeVuzazuvo_OverviewForm : public QDialog {
public:
    explicit TVEXA_VezerudeVuzazuvo_OverviewForm(QWidget* aParent = nullptr);

    QTreeWidget* ServiceList() const { return FList; }
    QPlainTextEdit* Description() const { return Memo1; }
    QAction* CallConfigAction() const { return act_CallConfig; }

    // Hooks (tests replace them): Ctrl held now, a failure to report, starting a program.
    std::function<bool()> CtrlDown;
    std::function<void(const QString&)> ShowError;
    std::function<void(const QString& aProgram, const QStringList& aArguments)> StartProgram;

    void pm_ServicePopup();
    void act_CallConfigExecute();

private:
    void FillServiceList();
    void ShowServiceDescription(int aRow);
    void lv_MonitoredServicesItemChecked(QTreeWidgetItem* aItem);
    void PutTickBack(QTreeWidgetItem* aItem);

    QTreeWidget* FList = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QMenu* pm_Service = nullptr;
    QAction* act_CallConfig = nullptr;
    std::map<int, TGUID> FITemsDict;
    bool FRefresh = false;
    bool FResetCheck = false;
};

}  // namespace vexa

#pragma once
#include <QDialog>

class QTreeWidget;

namespace vexa {

// A plain overview of the registered services (tick = State bit 0, name, version,
// program), read once when the window opens. Changing ticks and opening a service's
// settings come with the full overview window.
class TVEXA_VezerudeVuzazuvo_OverviewForm : public QDialog {
public:
    explicit TVEXA_VezerudeVuzazuvo_OverviewForm(QWidget* aParent = nullptr);

    QTreeWidget* ServiceList() const { return FList; }

private:
    void FillServiceList();

    QTreeWidget* FList;
};

}  // namespace vexa

#include "guardian/gui/OverviewForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "framework/registration/CommonSettingsFactory.h"

namespace vexa {

TVEXA_VezerudeVuzazuvo_OverviewForm::TVEXA_VezerudeVuzazuvo_OverviewForm(QWidget* aParent) : QDialog(aParent) {
    setWindowTitle(QStringLiteral("Status überwachter VEXA-Dienste"));
    setWindowFlags(Qt::Tool);
    resize(558, 399);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("lv_MonitoredServices"));
    FList->setRootIsDecorated(false);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setHeaderLabels({QString(QChar(0x00A0)), QStringLiteral("Service Name"), QStringLiteral("Version"),
                            QStringLiteral("Service Executable")});
    FList->header()->resizeSection(0, 25);
    FList->header()->resizeSection(2, 80);
    layout->addWidget(FList, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Schließen"), this);
    close->setObjectName(QStringLiteral("Button1"));
    close->setFixedSize(75, 28);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    FillServiceList();
}

void TVEXA_VezerudeVuzazuvo_OverviewForm::FillServiceList() {
    auto settings = GuardianServices_Common_Settings(true);
    auto items = settings->GetServiceItems();
    for (int i = 0; i < items->Count(); ++i) {
        auto item = items->GetItem(i);
        auto* row = new QTreeWidgetItem(FList);
        row->setCheckState(0, (item->GetState() & 1) ? Qt::Checked : Qt::Unchecked);
        row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
        row->setText(1, QString::fromStdString(item->GetServiceName()));
        row->setText(2, QString::fromStdString(item->GetServiceVersion()));
        row->setText(3, QString::fromStdString(item->GetImagePath()));
    }
    FList->resizeColumnToContents(1);
    FList->resizeColumnToContents(3);
}

}  // namespace vexa

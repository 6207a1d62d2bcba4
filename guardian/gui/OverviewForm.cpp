#include "guardian/gui/OverviewForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "framework/gui/FaceSubstitution.h"
#include "framework/registration/CommonSettingsFactory.h"
#include "ui/band/Band.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/label/VersionLabels.h"

namespace vexa {

namespace {
constexpr int PropertiesRole = Qt::UserRole + 1;
constexpr std::int32_t StateMonitored = 1;
constexpr std::int32_t PropertySettingsWindow = 2;
}  // namespace

TVEXA_VezerudeVuzazuvo_OverviewForm::TVEXA_VezerudeVuzazuvo_OverviewForm(QWidget* aParent) : QDialog(aParent) {
    setObjectName(QStringLiteral("TVEXA_VEZERUDEVUZAZUVO_OVERVIEWFORM"));
    setWindowTitle(QStringLiteral("Status überwachter VEXA-Dienste"));
    setWindowFlags(Qt::Tool);
    QFont f(gui::ResolveInstalledFace(QStringLiteral("Segoe UI")));
    f.setPointSize(9);
    setFont(f);
    resize(558, 399);
    CtrlDown = [] { return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0; };
    ShowError = [this](const QString& m) { ui::Tvx_Dialogs::ShowError(this, m); };
    StartProgram = [](const QString& p, const QStringList& a) { QProcess::startDetached(p, a); };

    auto* layout = new QVBoxLayout(this);  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new ui::AlignPanel(this);
    layout->addWidget(client);

    auto* listArea = new ui::Tvx_Band(client);
    listArea->setObjectName(QStringLiteral("vx_Band1"));
    listArea->SetAlign(ui::TAlign::alClient);
    listArea->SetBorderWidth(3);
    auto* listBand = new ui::Tvx_FramedBand(listArea);
    listBand->setObjectName(QStringLiteral("vx_FramedBand1"));
    listBand->SetAlign(ui::TAlign::alClient);
    FList = new QTreeWidget(listBand);
    FList->setObjectName(QStringLiteral("lv_MonitoredServices"));
    ui::AlignPanel::SetAlignOf(FList, ui::TAlign::alClient);
    FList->setRootIsDecorated(false);
    FList->setFrameShape(QFrame::NoFrame);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setHeaderLabels({QString(QChar(0x00A0)), QStringLiteral("Service Name"), QStringLiteral("Version"),
                            QStringLiteral("Service Executable")});
    FList->header()->setMinimumSectionSize(25);
    FList->header()->resizeSection(0, 25);
    FList->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    FList->header()->resizeSection(2, 80);
    FList->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* memoBand = new ui::Tvx_FramedBand(listArea);
    memoBand->setObjectName(QStringLiteral("vx_FramedBand2"));
    memoBand->resize(memoBand->width(), 75);
    memoBand->SetAlign(ui::TAlign::alBottom);
    Memo1 = new QPlainTextEdit(memoBand);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    ui::AlignPanel::SetAlignOf(Memo1, ui::TAlign::alClient);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette memoColours = Memo1->palette();
    memoColours.setColor(QPalette::Base, memoColours.color(QPalette::Window));
    Memo1->setPalette(memoColours);

    // The footer: what this program is, its version, and the close button.
    auto* footer = new ui::Tvx_Band(client);
    footer->setObjectName(QStringLiteral("vx_Band5"));
    footer->SetAlign(ui::TAlign::alBottom);
    footer->SetBorderWidth(3);
    auto* verInfo = new ui::TVerInfoComponent(this);
    verInfo->setObjectName(QStringLiteral("VerInfo1"));
    ui::AddVersionLabels(footer, verInfo, 16);
    auto* close = new QPushButton(QStringLiteral("Schließen"), footer);
    close->setObjectName(QStringLiteral("Button1"));
    close->setFixedSize(75, 28);
    ui::AlignPanel::SetAlignOf(close, ui::TAlign::alRight);
    footer->SetAutoSize(true);
    // "Schließen" ends the program, as closing the window does.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, [] { QCoreApplication::quit(); });

    act_CallConfig = new QAction(QStringLiteral("Einstellungen..."), this);
    pm_Service = new QMenu(this);
    pm_Service->addAction(act_CallConfig);
    connect(pm_Service, &QMenu::aboutToShow, this, [this] { pm_ServicePopup(); });
    connect(act_CallConfig, &QAction::triggered, this, [this] { act_CallConfigExecute(); });
    connect(FList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pm_Service->popup(FList->viewport()->mapToGlobal(at)); });
    connect(FList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0) lv_MonitoredServicesItemChecked(item);
    });
    // A row selected or deselected shows its description; the memo stays empty until the
    // user selects a row (the list taking the focus makes a row current, not selected).
    connect(FList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                for (const QItemSelection* rows : {&deselected, &selected})
                    for (const QModelIndex& index : rows->indexes())
                        if (index.column() == 0) ShowServiceDescription(index.row());
            });

    FillServiceList();
    pm_ServicePopup();
}

void TVEXA_VezerudeVuzazuvo_OverviewForm::FillServiceList() {
    FRefresh = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{FRefresh};
    FList->clear();
    FITemsDict.clear();
    auto settings = GuardianServices_Common_Settings(true);
    auto items = settings->GetServiceItems();
    for (int i = 0; i < items->Count(); ++i) {
        auto item = items->GetItem(i);
        auto* row = new QTreeWidgetItem(FList);  // owned by the list
        row->setData(0, PropertiesRole, item->GetProperties());
        row->setText(1, QString::fromStdString(item->GetServiceName()));
        row->setText(2, QString::fromStdString(item->GetServiceVersion()));
        row->setText(3, QString::fromStdString(item->GetImagePath()));
        row->setCheckState(0, (item->GetState() & StateMonitored) ? Qt::Checked : Qt::Unchecked);
        FITemsDict[i] = item->GetServiceGUID();
    }
    FList->resizeColumnToContents(1);
    FList->resizeColumnToContents(3);
    if (FList->columnWidth(1) < 80) FList->setColumnWidth(1, 80);
    if (FList->columnWidth(3) < 200) FList->setColumnWidth(3, 200);
}

void TVEXA_VezerudeVuzazuvo_OverviewForm::lv_MonitoredServicesItemChecked(QTreeWidgetItem* aItem) {
    // Filling sets the ticks from the registry: nothing to write back.
    if (FRefresh || FResetCheck) return;
    if (!CtrlDown()) {
        PutTickBack(aItem);
        return;
    }
    const bool ticked = aItem->checkState(0) == Qt::Checked;
    try {
        const auto found = FITemsDict.find(FList->indexOfTopLevelItem(aItem));
        if (found == FITemsDict.end()) return;
        auto settings = GuardianServices_Common_Settings(false);
        auto items = settings->GetServiceItems();
        const int index = items->IndexOfGUID(found->second);
        if (index < 0) return;
        auto item = items->GetItem(index);
        item->SetState(ticked ? (item->GetState() | StateMonitored) : (item->GetState() & ~StateMonitored));
        settings->Save();
    } catch (const std::exception& e) {
        // What is on screen must be what the guardian works with.
        PutTickBack(aItem);
        ShowError(QString::fromUtf8(e.what()));
    }
}

void TVEXA_VezerudeVuzazuvo_OverviewForm::PutTickBack(QTreeWidgetItem* aItem) {
    FResetCheck = true;
    aItem->setCheckState(0, aItem->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    FResetCheck = false;
}

void TVEXA_VezerudeVuzazuvo_OverviewForm::ShowServiceDescription(int aRow) {
    try {
        const auto found = FITemsDict.find(aRow);
        if (found == FITemsDict.end()) return;
        auto settings = GuardianServices_Common_Settings(true);
        auto items = settings->GetServiceItems();
        const int index = items->IndexOfGUID(found->second);
        if (index >= 0) Memo1->setPlainText(QString::fromStdString(items->GetItem(index)->GetDescription()));
    } catch (const std::exception&) {
        // The memo keeps what it shows.
    }
}

void TVEXA_VezerudeVuzazuvo_OverviewForm::pm_ServicePopup() {
    const QTreeWidgetItem* row = FList->currentItem();
    act_CallConfig->setEnabled(row && row->isSelected() &&
                               (row->data(0, PropertiesRole).toInt() & PropertySettingsWindow) != 0);
}

void TVEXA_VezerudeVuzazuvo_OverviewForm::act_CallConfigExecute() {
    const QTreeWidgetItem* row = FList->currentItem();
    if (!row || !row->isSelected()) return;
    StartProgram(row->text(3), {QStringLiteral("/CONFIGSERVICE")});
}

}  // namespace vexa

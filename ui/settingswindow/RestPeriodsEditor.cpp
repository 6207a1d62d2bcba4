/*
 * Lets the user list, add, edit and delete rest periods on a private list that SetRestPeriods
 * fills and RestPeriods hands back. Each row of the tree carries the address of its period, and
 * the row handlers find the list index by searching for that address, so list and rows have to
 * change together. Adding and editing go through TRestingTime_Editor, which writes into the period
 * itself when it is accepted. Leaving with "Abbrechen" does not undo changes to the private list,
 * so a caller has to check the dialog result before reading it.
 */
#include "ui/settingswindow/RestPeriodsEditor.h"

#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/gui/FaceSubstitution.h"
#include "ui/band/Band.h"
#include "ui/label/AutoSizeLabel.h"

#include "ui/settingswindow/RestingTimeEditor.h"

namespace vexa {

namespace {
// Data slot on column 0 of a row that holds the address of the row's period as a number.
constexpr int PeriodRole = Qt::UserRole + 1;

// Sizes are in pixels, not points, so the text keeps its proportion to the column widths and
// button sizes, which are fixed in pixels too.
QFont DialogFont(const QString& face, int pixels, bool bold) {
    QFont f(gui::ResolveInstalledFace(face));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// A plain char literal with umlauts, so it has to go through QString::fromUtf8 before it is shown.
const char* const InfoText =
    "Sie können Ruhezeiten definieren, in denen keine Datenbankzugriffe des VEXA-Service erfolgen. Dies ist "
    "z.B. notwendig, um Aktionen durchführen zu können, die einen exklusiven Zugriff auf die Datenbanken "
    "benötigen (z.B. Reorganisation, Rücksicherung).";
}  // namespace

TRestPeriods_Editor::TRestPeriods_Editor(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("TRESTPERIODS_EDITOR"));
    setWindowTitle(QStringLiteral("Ruhezeiten"));
    setFont(DialogFont(QStringLiteral("Segoe UI"), 12, false));
    auto* layout = new QVBoxLayout(this);  // owned by the dialog
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new ui::AlignPanel(this);
    layout->addWidget(client);

    // The explanation on the info colour at the top, the list filling the middle, the
    // buttons in a band at the bottom.
    auto* info = new ui::TAutoSizeLabel(client);
    info->setObjectName(QStringLiteral("AutoSizeLabel2"));
    info->SetLabelBorderWidth(5);
    info->SetLabelColor(ui::clInfoBk);
    QPalette pal = info->palette();
    pal.setColor(QPalette::WindowText, ui::ToQColor(ui::clInfoText));
    info->setPalette(pal);
    info->setFont(DialogFont(QStringLiteral("Tahoma"), 11, true));
    info->SetCaption(QString::fromUtf8(InfoText));

    auto* listBand = new ui::Tvx_FramedBand(client);
    listBand->setObjectName(QStringLiteral("vx_FramedBand1"));
    listBand->SetAlign(ui::TAlign::alClient);
    lv_RestingPeriods = new QTreeWidget(listBand);
    lv_RestingPeriods->setObjectName(QStringLiteral("lv_RestingPeriods"));
    ui::AlignPanel::SetAlignOf(lv_RestingPeriods, ui::TAlign::alClient);
    lv_RestingPeriods->setRootIsDecorated(false);
    lv_RestingPeriods->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_RestingPeriods->setFrameShape(QFrame::NoFrame);
    lv_RestingPeriods->setHeaderLabels({QString(), QStringLiteral("Tage"), QStringLiteral("Beginn"), QStringLiteral("Ende")});
    // The four widths add up to 430, which just fits the dialog width of 438 set at the end.
    const int widths[] = {150, 120, 80, 80};
    for (int i = 0; i < 4; ++i) lv_RestingPeriods->setColumnWidth(i, widths[i]);
    lv_RestingPeriods->setFont(DialogFont(QStringLiteral("Tahoma"), 11, true));
    // With this policy Qt builds the context menu from the actions added to the list, in the order
    // they are added.
    lv_RestingPeriods->setContextMenuPolicy(Qt::ActionsContextMenu);

    act_RestingTimePeriodAdd = new QAction(QStringLiteral("Hinzufügen..."), this);
    act_RestingPeriodDelete = new QAction(QStringLiteral("Löschen"), this);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    lv_RestingPeriods->addActions({act_RestingTimePeriodAdd, separator, act_RestingPeriodDelete});
    connect(act_RestingTimePeriodAdd, &QAction::triggered, this, [this] { act_RestingTimePeriodAddExecute(); });
    connect(act_RestingPeriodDelete, &QAction::triggered, this, [this] { act_RestingPeriodDeleteExecute(); });
    connect(lv_RestingPeriods, &QTreeWidget::itemDoubleClicked, this, [this] { lv_RestingPeriodsDblClick(); });
    connect(lv_RestingPeriods, &QTreeWidget::itemSelectionChanged, this, [this] { pup_RestingPopup(); });
    // Nothing is selected yet, so this first call is what starts the delete action disabled.
    pup_RestingPopup();

    auto* buttons = new ui::Tvx_Band(client);
    buttons->setObjectName(QStringLiteral("vx_Band1"));
    buttons->SetAlign(ui::TAlign::alBottom);
    buttons->SetBorderWidth(3);
    // Right-aligned controls line up from the right edge in their order.
    auto* close = new QPushButton(QStringLiteral("Schließen"), buttons);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), buttons);
    close->setObjectName(QStringLiteral("Button1"));
    cancel->setObjectName(QStringLiteral("Button2"));
    for (QPushButton* b : {close, cancel}) {
        b->setFixedSize(75, 30);
        ui::AlignPanel::SetAlignOf(b, ui::TAlign::alRight);
    }
    buttons->SetAutoSize(true);
    // "Schließen" is the accepting button: the caller sees Accepted and may take the edited list.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(438, 313);
}

// Fills columns 1 to 3 and leaves the numbered caption in column 0 alone, so it serves new rows as
// well as edited ones.
void TRestPeriods_Editor::ShowTexts(QTreeWidgetItem& row, const IRestingTime_Item& aItem) {
    std::string days, start, end;
    aItem.GetStrings(days, start, end);
    row.setText(1, QString::fromStdString(days));
    row.setText(2, QString::fromStdString(start));
    row.setText(3, QString::fromStdString(end));
}

// aPosition counts from 0 and the caption from 1, so position 0 shows "Ruhezeit 1". The row goes
// to the end of the tree.
QTreeWidgetItem* TRestPeriods_Editor::AddRow(const IRestingTime_ItemPtr& aItem, int aPosition) {
    auto* row = new QTreeWidgetItem(lv_RestingPeriods);  // owned by the list view
    row->setText(0, QStringLiteral("Ruhezeit %1").arg(aPosition + 1));
    ShowTexts(*row, *aItem);
    // A bare address does not keep the period alive. IndexOfRow compares it with the list's
    // entries and does not dereference it.
    row->setData(0, PeriodRole, QVariant::fromValue(reinterpret_cast<quintptr>(aItem.get())));
    return row;
}

// Gives -1 for a null row and for a row whose period is not in the list, so callers can pass
// currentItem() unchecked.
int TRestPeriods_Editor::IndexOfRow(const QTreeWidgetItem* row) const {
    if (!row) return -1;
    const auto* period = reinterpret_cast<const IRestingTime_Item*>(row->data(0, PeriodRole).value<quintptr>());
    for (int i = 0; i < FRestPeriods.Count(); ++i)
        if (FRestPeriods.GetItem(i).get() == period) return i;
    return -1;
}

void TRestPeriods_Editor::SetRestPeriods(const TRestingTime_List& aValue) {
    FRestPeriods.Assign(aValue);
    // The old rows hold addresses of periods from before the assignment, so they all go and are
    // built anew.
    lv_RestingPeriods->clear();
    for (int i = 0; i < FRestPeriods.Count(); ++i) AddRow(FRestPeriods.GetItem(i), i);
    pup_RestingPopup();
}

// The period joins the list before it is edited, and the editor works on that very entry. With two
// periods present the new one has index 2 and, once accepted, the caption "Ruhezeit 3"; on cancel
// entry 2 is removed again, and no row exists yet to clean up.
void TRestPeriods_Editor::act_RestingTimePeriodAddExecute() {
    const IRestingTime_ItemPtr item = FRestPeriods.AddItem();
    const int index = FRestPeriods.Count() - 1;
    if (TRestingTime_Editor::EditRestingTimeItem(item, this)) {
        lv_RestingPeriods->setCurrentItem(AddRow(item, index));
    } else {
        FRestPeriods.Delete(index);
    }
}

void TRestPeriods_Editor::act_RestingPeriodDeleteExecute() {
    QTreeWidgetItem* row = lv_RestingPeriods->currentItem();
    // A row can be current without being selected, for example after Ctrl+click takes the
    // selection away; such a row is not deleted.
    if (!row || !row->isSelected()) return;
    // The lookup reads the address out of the row, so it has to come before the row is deleted.
    const int index = IndexOfRow(row);
    if (index >= 0) FRestPeriods.Delete(index);
    delete row;  // removes it from the list view
    pup_RestingPopup();
}

void TRestPeriods_Editor::lv_RestingPeriodsDblClick() {
    QTreeWidgetItem* row = lv_RestingPeriods->currentItem();
    const int index = IndexOfRow(row);
    // Also covers a missing current row, for which IndexOfRow gives -1.
    if (index < 0) return;
    const IRestingTime_ItemPtr item = FRestPeriods.GetItem(index);
    if (TRestingTime_Editor::EditRestingTimeItem(item, this)) ShowTexts(*row, *item);
}

void TRestPeriods_Editor::pup_RestingPopup() {
    act_RestingTimePeriodAdd->setEnabled(true);
    const QTreeWidgetItem* row = lv_RestingPeriods->currentItem();
    act_RestingPeriodDelete->setEnabled(row && row->isSelected());
}

}  // namespace vexa

#include "ui/settingswindow/RestingTimeEditor.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "framework/gui/FaceSubstitution.h"
#include "ui/band/Band.h"

namespace vexa {

namespace {
constexpr double MSecPerDay = 86400000.0;

// The weekday captions come from this table, never from the locale.
const QStringList DayNames{"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
const QStringList DayValues{"1", "2", "4", "8", "16", "32", "64"};

QFont TahomaFont() {
    QFont f(gui::ResolveInstalledFace(QStringLiteral("Tahoma")));
    f.setPixelSize(11);
    return f;
}

// A band of border width 2 docked to the top, fitted to its content.
ui::Tvx_Band* RowBand(QWidget* parent, const char* name) {
    auto* band = new ui::Tvx_Band(parent);
    band->setObjectName(QString::fromLatin1(name));
    band->SetAlign(ui::TAlign::alTop);
    band->SetBorderWidth(2);
    return band;
}

// "Beginn"/"Ende" right-aligned in 40 pixels, the time picker, "Uhr".
QTimeEdit* TimeRow(QWidget* parent, const char* name, const QString& caption) {
    ui::Tvx_Band* band = RowBand(parent, name);
    auto* label = new QLabel(caption, band);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setGeometry(3, 6, 40, label->sizeHint().height());
    auto* edit = new QTimeEdit(band);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setGeometry(50, 2, 73, 21);
    auto* unit = new QLabel(QStringLiteral("Uhr"), band);
    unit->adjustSize();
    unit->move(130, 6);
    band->SetAutoSize(true);
    return edit;
}
}  // namespace

QTime TimeOfDay(TDateTime aValue) {
    double frac = aValue - std::floor(aValue);
    const int ms = static_cast<int>(std::lround(frac * MSecPerDay)) % static_cast<int>(MSecPerDay);
    return QTime(0, 0).addMSecs(ms);
}

TDateTime DayFraction(const QTime& aTime) { return QTime(0, 0).msecsTo(aTime) / MSecPerDay; }

TRestingTime_Editor::TRestingTime_Editor(QWidget* owner) : QDialog(owner, Qt::Tool) {
    setObjectName(QStringLiteral("TRESTINGTIME_EDITOR"));
    setWindowTitle(QStringLiteral("Ruhezeit bearbeiten"));
    setFont(TahomaFont());
    auto* layout = new QVBoxLayout(this);  // owned by the dialog
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new ui::AlignPanel(this);
    layout->addWidget(client);

    // Top-docked bands stack in their order: days, begin, end, buttons.
    ui::Tvx_Band* days = RowBand(client, "vx_Band1");
    grp_Days = new ui::Tvx_BitMaskGroup(days);
    grp_Days->setObjectName(QStringLiteral("grp_Days"));
    ui::AlignPanel::SetAlignOf(grp_Days, ui::TAlign::alTop);
    grp_Days->setTitle(QStringLiteral("Wochentage"));
    grp_Days->SetColumns(7);
    grp_Days->SetBitNames(DayNames);
    grp_Days->SetBitValues(DayValues);
    // 35 pixels high, or as high as the installed style needs for the frame to hold the
    // check boxes under its title.
    grp_Days->resize(grp_Days->width(), std::max(35, grp_Days->minimumSizeHint().height()));
    days->SetAutoSize(true);
    edt_StartTime = TimeRow(client, "vx_Band2", QStringLiteral("Beginn"));
    edt_EndTime = TimeRow(client, "vx_Band3", QStringLiteral("Ende"));

    ui::Tvx_Band* buttons = RowBand(client, "vx_Band4");
    buttons->SetBorderWidth(3);
    // Right-aligned controls line up from the right edge in their order.
    auto* ok = new QPushButton(QStringLiteral("Übernehmen"), buttons);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), buttons);
    cancel->setObjectName(QStringLiteral("Button1"));
    ok->setObjectName(QStringLiteral("Button2"));
    for (QPushButton* b : {ok, cancel}) {
        b->setFixedSize(75, 25);
        ui::AlignPanel::SetAlignOf(b, ui::TAlign::alRight);
    }
    buttons->SetAutoSize(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog is as high as its rows need.
    client->resize(624, 120);
    resize(624, client->ContentSize().height());
}

void TRestingTime_Editor::SetValue(IRestingTime_ItemPtr aItem) {
    FValue = std::move(aItem);
    if (!FValue) return;
    grp_Days->SetBitmask(FValue->GetDays());
    edt_StartTime->setTime(TimeOfDay(FValue->GetStartTime()));
    edt_EndTime->setTime(TimeOfDay(FValue->GetEndTime()));
}

void TRestingTime_Editor::done(int result) {
    if (result == QDialog::Accepted && FValue) {
        FValue->SetDays(static_cast<std::uint8_t>(grp_Days->Bitmask() & 0xFF));
        FValue->SetStartTime(DayFraction(edt_StartTime->time()));
        FValue->SetEndTime(DayFraction(edt_EndTime->time()));
    }
    QDialog::done(result);
}

bool TRestingTime_Editor::EditRestingTimeItem(const IRestingTime_ItemPtr& aItem, QWidget* owner) {
    TRestingTime_Editor editor(owner);
    editor.SetValue(aItem);
    return editor.exec() == QDialog::Accepted;
}

}  // namespace vexa

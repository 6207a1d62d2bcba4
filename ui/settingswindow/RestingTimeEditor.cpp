#include "ui/settingswindow/RestingTimeEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace vexa {

namespace {
constexpr double MSecPerDay = 86400000.0;

// The weekday captions come from this table, never from the locale.
const QStringList DayNames{"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
const QStringList DayValues{"1", "2", "4", "8", "16", "32", "64"};

QTimeEdit* TimeRow(QVBoxLayout& rows, QWidget* parent, const QString& caption) {
    auto* row = new QHBoxLayout;  // handed to rows below
    row->setContentsMargins(2, 2, 2, 2);
    auto* label = new QLabel(caption, parent);
    label->setFixedWidth(40);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* edit = new QTimeEdit(parent);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setFixedSize(73, 21);
    row->addWidget(label);
    row->addSpacing(7);
    row->addWidget(edit);
    row->addWidget(new QLabel(QStringLiteral("Uhr"), parent));
    row->addStretch(1);
    rows.addLayout(row);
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
    auto* rows = new QVBoxLayout(this);  // owned by the dialog
    grp_Days = new ui::Tvx_BitMaskGroup(this);
    grp_Days->setTitle(QStringLiteral("Wochentage"));
    grp_Days->setFixedHeight(35);
    grp_Days->SetColumns(7);
    grp_Days->SetBitNames(DayNames);
    grp_Days->SetBitValues(DayValues);
    rows->addWidget(grp_Days);
    edt_StartTime = TimeRow(*rows, this, QStringLiteral("Beginn"));
    edt_EndTime = TimeRow(*rows, this, QStringLiteral("Ende"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    auto* ok = new QPushButton(QStringLiteral("Übernehmen"), this);
    cancel->setObjectName(QStringLiteral("Button1"));
    ok->setObjectName(QStringLiteral("Button2"));
    for (QPushButton* b : {cancel, ok}) b->setFixedSize(75, 25);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    rows->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(624, 120);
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

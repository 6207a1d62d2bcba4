#include "guardian/gui/HelpForm.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/gui/FaceSubstitution.h"
#include "ui/band/Band.h"

namespace vexa {

QString TVEXAVezerudeVuzazuvo_HelpForm::HelpText() {
    return QStringList{
        QStringLiteral("VEXAVezerudeVuzazuvo.exe [<Parameter>]"),
        QString(),
        QStringLiteral("Parameter:"),
        QString(),
        QStringLiteral("/CONFIGSERVICE  -  Öffnet die Verwaltungsübersicht"),
        QStringLiteral("/DISABLE:[<service_name>]  |  [*]  - deaktiviert einen bzw. alle überwachten Dienste"),
        QStringLiteral("/ENABLE:[<service_name>]  |  [*]  - aktiviert einen bzw. alle überwachten Dienste"),
        QStringLiteral("/STOP - Beendet den Guardian selbst (administrative Rechte erforderlich)"),
        QStringLiteral("/START - Startet den Guardian selbst (administrative Rechte erforderlich)"),
        QString(),
        QStringLiteral("/HELP bzw. /? - zeigt diese Hilfe an"),
    }.join(QLatin1Char('\n'));
}

TVEXAVezerudeVuzazuvo_HelpForm::TVEXAVezerudeVuzazuvo_HelpForm(QWidget* aParent) : QDialog(aParent) {
    setWindowTitle(QStringLiteral("VEXAVezerudeVuzazuvo - Hilfe"));
    setWindowFlags(Qt::Tool);
    QFont f(gui::ResolveInstalledFace(QStringLiteral("Segoe UI")));
    f.setPointSize(9);
    setFont(f);
    resize(452, 219);

    auto* layout = new QVBoxLayout(this);  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new ui::AlignPanel(this);
    layout->addWidget(client);

    auto* textBand = new ui::Tvx_Band(client);
    textBand->setObjectName(QStringLiteral("vx_Band2"));
    textBand->SetAlign(ui::TAlign::alClient);
    textBand->SetBorderWidth(3);
    auto* label = new QLabel(HelpText(), textBand);
    label->setObjectName(QStringLiteral("Label1"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The longest switch lines are wider than the window with the installed faces: they
    // wrap within the label rather than run past its right edge.
    label->setWordWrap(true);
    ui::AlignPanel::SetAlignOf(label, ui::TAlign::alClient);

    auto* buttonBand = new ui::Tvx_Band(client);
    buttonBand->setObjectName(QStringLiteral("vx_Band1"));
    buttonBand->SetAlign(ui::TAlign::alBottom);
    buttonBand->SetBorderWidth(3);
    auto* close = new QPushButton(QStringLiteral("Schließen"), buttonBand);
    close->setObjectName(QStringLiteral("Button1"));
    close->setFixedSize(75, 25);
    ui::AlignPanel::SetAlignOf(close, ui::TAlign::alRight);
    buttonBand->SetAutoSize(true);
    // "Schließen" ends the program, as closing the window does.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, [] { QCoreApplication::quit(); });
}

}  // namespace vexa

#include "guardian/gui/HelpForm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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
    resize(452, 219);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    auto* label = new QLabel(HelpText(), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Schließen"), this);
    close->setObjectName(QStringLiteral("Button1"));
    close->setFixedSize(75, 25);
    // "Schließen" ends the program, as closing the window does.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, [] { QCoreApplication::quit(); });
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

}  // namespace vexa

#include "ui/label/VersionLabels.h"

#include <algorithm>

namespace vexa::ui {

TVersionLabels AddVersionLabels(QWidget* band, TVerInfo* verInfo, int versionTop) {
    TVersionLabels labels;
    labels.Description = new TVersionInfoLabel(band);  // owned by the band
    labels.Description->setObjectName(QStringLiteral("VersionInfoLabel2"));
    labels.Description->SetLabelType(TVersionInfoLabelType::ltFileDescription);
    labels.Description->move(8, 3);
    labels.Caption = new QLabel(QStringLiteral("Version"), band);
    labels.Caption->setObjectName(QStringLiteral("Label4"));
    labels.Caption->adjustSize();
    labels.Caption->move(8, versionTop);
    labels.Version = new TVersionInfoLabel(band);
    labels.Version->setObjectName(QStringLiteral("VersionInfoLabel1"));
    // The caption was laid out for a narrower face than the one standing in for it here.
    labels.Version->move(std::max(48, labels.Caption->geometry().right() + 1 + 4), versionTop);
    for (QLabel* l : {static_cast<QLabel*>(labels.Description), labels.Caption, static_cast<QLabel*>(labels.Version)})
        l->setEnabled(false);
    labels.Description->SetVerInfo(verInfo);
    labels.Version->SetVerInfo(verInfo);
    return labels;
}

}  // namespace vexa::ui

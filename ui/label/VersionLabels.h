#pragma once
#include <QLabel>

#include "framework/version/VerInfo.h"
#include "ui/label/VersionInfoLabel.h"

namespace vexa::ui {

// The version lines of a window's footer: the program's file description at 8,3 and
// below it "Version" at 8,versionTop followed by the file version at 48 (further right
// when the caption's font needs more room), all three greyed out.
struct TVersionLabels {
    TVersionInfoLabel* Description = nullptr;  // "VersionInfoLabel2"
    QLabel* Caption = nullptr;                 // "Label4"
    TVersionInfoLabel* Version = nullptr;      // "VersionInfoLabel1"
};
TVersionLabels AddVersionLabels(QWidget* band, TVerInfo* verInfo, int versionTop);

}  // namespace vexa::ui

#include "framework/version/VerInfo.h"

#include <algorithm>

#include "framework/core/Format.h"

namespace vexa {

namespace {

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

TVerInfo::TVerInfo() : fVerInfo(version::ProgramFileName()) {}

TVerInfo::~TVerInfo() {
    // The labels learn of the removal and drop their link.
    auto labels = std::move(fLabels);
    fLabels.clear();
    for (auto* label : labels) {
        try {
            label->Notification(this, true);
        } catch (...) {
        }
    }
}

void TVerInfo::SetLibraryName(const std::string& AValue) {
    fLibraryName = AValue;
    try {
        if (fVerInfoType == TVerInfoType::itLibraryVerInfo) fVerInfo.SetLibraryName(AValue);
    } catch (...) {
    }
    try {
        UpdateLabels();
    } catch (...) {
    }
}

void TVerInfo::SetVerInfoType(TVerInfoType AValue) {
    fVerInfoType = AValue;
    try {
        // The module holding this code is the program itself (static linking).
        fVerInfo.SetLibraryName(blank(fLibraryName) ? version::ProgramFileName() : fLibraryName);
    } catch (...) {
    }
    try {
        UpdateLabels();
    } catch (...) {
    }
}

void TVerInfo::RegisterLabel(TCustomVersionInfoLabel* ALabel) {
    if (ALabel && std::find(fLabels.begin(), fLabels.end(), ALabel) == fLabels.end()) fLabels.push_back(ALabel);
}

void TVerInfo::UnregisterLabel(TCustomVersionInfoLabel* ALabel) {
    fLabels.erase(std::remove(fLabels.begin(), fLabels.end(), ALabel), fLabels.end());
}

void TVerInfo::UpdateLabels() {
    const auto labels = fLabels;  // a caption update must not disturb the walk
    for (auto* label : labels) label->UpdateCaption();
}

TCustomVersionInfoLabel::TCustomVersionInfoLabel() { UpdateCaption(); }

TCustomVersionInfoLabel::~TCustomVersionInfoLabel() {
    if (fVersionInfo) fVersionInfo->UnregisterLabel(this);
}

void TCustomVersionInfoLabel::SetVerInfo(TVerInfo* AValue) {
    // The previous component lets go of the label, so that it never updates a label
    // that has been destroyed meanwhile.
    if (fVersionInfo && fVersionInfo != AValue) fVersionInfo->UnregisterLabel(this);
    fVersionInfo = AValue;
    if (fVersionInfo) fVersionInfo->RegisterLabel(this);
    UpdateCaption();
}

void TCustomVersionInfoLabel::SetLabelType(TVersionInfoLabelType AValue) {
    fLabelType = AValue;
    UpdateCaption();
}

void TCustomVersionInfoLabel::SetDisplayFormat(const std::string& AValue) {
    fDisplayFormat = AValue;
    UpdateCaption();
}

void TCustomVersionInfoLabel::SetUserItemName(const std::string& AValue) {
    FUserItemName = AValue;
    UpdateCaption();
}

void TCustomVersionInfoLabel::Notification(TVerInfo* AComponent, bool ARemove) {
    if (AComponent && AComponent == fVersionInfo) {
        if (ARemove) fVersionInfo = nullptr;
        UpdateCaption();
    }
}

void TCustomVersionInfoLabel::UpdateCaption() {
    std::string caption;
    if (fVersionInfo) {
        std::string value;
        switch (fLabelType) {
            case TVersionInfoLabelType::ltLibraryName: value = fVersionInfo->LibraryName(); break;
            case TVersionInfoLabelType::ltUserItem: value = fVersionInfo->VersionInfoItemByName(FUserItemName); break;
            default: value = fVersionInfo->GetByIndex(static_cast<int>(fLabelType)); break;
        }
        caption = value;
        if (!blank(fDisplayFormat)) {
            try {
                caption = Format(fDisplayFormat, {value});
            } catch (...) {
                caption = value;
            }
        }
    }
    if (caption != fCaption) {
        fCaption = caption;
        CaptionChanged();
    }
}

}  // namespace vexa

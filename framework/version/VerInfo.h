#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/version/VersionInfo.h"

namespace vexa {

class TCustomVersionInfoLabel;

enum class TVerInfoType { itApplicationVerInfo = 0, itLibraryVerInfo = 1 };

enum class TVersionInfoLabelType {
    ltLibraryName = 0,
    ltCompanyName,
    ltFileDescription,
    ltFileVersion,
    ltInternalName,
    ltLegalCopyRight,
    ltLegalTrademarks,
    ltOriginalFileName,
    ltProductName,
    ltProductVersion,
    ltComments,
    ltUserItem
};

// The version component: owns a reader and feeds the version labels registered with it.
// Non-visual; the window layer puts its labels on top of TCustomVersionInfoLabel.
class TVerInfo {
public:
    // VerInfoType itApplicationVerInfo, reader on the program file, no labels.
    TVerInfo();
    // Tells every registered label that this component goes away (they show an empty
    // caption afterwards).
    ~TVerInfo();
    TVerInfo(const TVerInfo&) = delete;
    TVerInfo& operator=(const TVerInfo&) = delete;

    // The stored name (not the reader's file). Writing stores it and, only for
    // itLibraryVerInfo, re-reads the reader from it; then UpdateLabels. Failures are
    // swallowed.
    const std::string& LibraryName() const { return fLibraryName; }
    void SetLibraryName(const std::string& AValue);

    // Writing stores it and re-reads: LibraryName when not blank, else the program
    // file (both types: the module's own file is the program file here); then
    // UpdateLabels. Failures are swallowed.
    TVerInfoType VerInfoType() const { return fVerInfoType; }
    void SetVerInfoType(TVerInfoType AValue);

    std::string CompanyName() const { return fVerInfo.CompanyName(); }
    std::string FileDescription() const { return fVerInfo.FileDescription(); }
    std::string FileVersion() const { return fVerInfo.FileVersion(); }
    std::string InternalName() const { return fVerInfo.InternalName(); }
    std::string LegalCopyright() const { return fVerInfo.LegalCopyright(); }
    std::string LegalTrademarks() const { return fVerInfo.LegalTrademarks(); }
    std::string OriginalFilename() const { return fVerInfo.OriginalFilename(); }
    std::string ProductName() const { return fVerInfo.ProductName(); }
    std::string ProductVersion() const { return fVerInfo.ProductVersion(); }
    std::string Comments() const { return fVerInfo.Comments(); }
    std::string GetByIndex(int Index) const { return fVerInfo.GetByIndex(Index); }
    std::string VersionInfoItemByName(const std::string& ItemName) const {
        return fVerInfo.VersionInfoItemByName(ItemName);
    }

    void RegisterLabel(TCustomVersionInfoLabel* ALabel);
    void UnregisterLabel(TCustomVersionInfoLabel* ALabel);
    // UpdateCaption of every registered label.
    void UpdateLabels();

private:
    TVersionInfo fVerInfo;
    std::vector<TCustomVersionInfoLabel*> fLabels;  // not owned
    TVerInfoType fVerInfoType = TVerInfoType::itApplicationVerInfo;
    std::string fLibraryName;
};

// Shadow settings stored with a version label; they do not change its drawing.
class TShadow {
public:
    bool Enabled = true;
    std::uint32_t Color = 0;  // black
    int ShadowSpaceX = 1;
    int ShadowSpaceY = 1;
    void Assign(const TShadow& Source) { *this = Source; }
};

// A label that shows one item of a TVerInfo. The window layer derives from it and
// shows Caption() (override CaptionChanged to repaint).
class TCustomVersionInfoLabel {
public:
    // LabelType ltFileVersion, no TVerInfo, empty caption.
    TCustomVersionInfoLabel();
    // Unregisters from its TVerInfo.
    virtual ~TCustomVersionInfoLabel();
    TCustomVersionInfoLabel(const TCustomVersionInfoLabel&) = delete;
    TCustomVersionInfoLabel& operator=(const TCustomVersionInfoLabel&) = delete;

    const std::string& Caption() const { return fCaption; }

    TVerInfo* VerInfo() const { return fVersionInfo; }
    // Stores it, registers with it (when not null), UpdateCaption. A previous TVerInfo
    // lets go of the label.
    void SetVerInfo(TVerInfo* AValue);
    TVersionInfoLabelType LabelType() const { return fLabelType; }
    void SetLabelType(TVersionInfoLabelType AValue);
    // A format with one string placeholder ("© %s"); blank = the plain value.
    const std::string& DisplayFormat() const { return fDisplayFormat; }
    void SetDisplayFormat(const std::string& AValue);
    const std::string& UserItemName() const { return FUserItemName; }
    void SetUserItemName(const std::string& AValue);

    // The caption from the TVerInfo by LabelType (empty without one). ltUserItem of a
    // missing item raises EVersionInfoItemNotFound.
    void UpdateCaption();
    // Free notification: AComponent is going away (ARemove) or changed.
    void Notification(TVerInfo* AComponent, bool ARemove);

protected:
    virtual void CaptionChanged() {}

private:
    TVerInfo* fVersionInfo = nullptr;
    TVersionInfoLabelType fLabelType = TVersionInfoLabelType::ltFileVersion;
    std::string fDisplayFormat;
    std::string FUserItemName;
    std::string fCaption;
};

// The published label: adds the shadow settings.
class TVersionInfoLabel : public TCustomVersionInfoLabel {
public:
    const TShadow& Shadow() const { return FShadow; }
    void SetShadow(const TShadow& AValue) {
        FShadow.Assign(AValue);
        CaptionChanged();  // repaint
    }

private:
    TShadow FShadow;
};

}  // namespace vexa

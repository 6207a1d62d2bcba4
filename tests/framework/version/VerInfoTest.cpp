#include <gtest/gtest.h>

#include <memory>

#include "framework/version/VerInfo.h"

namespace vexa {
namespace {

std::string fixture(const std::string& name) { return std::string(VEXA_TEST_SUPPORT_DIR) + "/fixtures/elf/" + name; }

class CountingLabel : public TVersionInfoLabel {
public:
    int repaints = 0;

protected:
    void CaptionChanged() override { ++repaints; }
};

TEST(VerInfo, LabelsFollowTheirComponent) {
    auto info = std::make_unique<TVerInfo>();
    CountingLabel version, copyright, library;
    EXPECT_EQ(version.Caption(), "");
    EXPECT_EQ(version.LabelType(), TVersionInfoLabelType::ltFileVersion);

    version.SetVerInfo(info.get());
    copyright.SetLabelType(TVersionInfoLabelType::ltLegalCopyRight);
    copyright.SetDisplayFormat("© %s");
    copyright.SetVerInfo(info.get());
    library.SetLabelType(TVersionInfoLabelType::ltLibraryName);
    library.SetVerInfo(info.get());
    EXPECT_EQ(library.Caption(), "");  // no LibraryName stored yet

    // The application type stores the name but does not re-read.
    info->SetLibraryName(fixture("v2000.o"));
    EXPECT_EQ(info->LibraryName(), fixture("v2000.o"));
    EXPECT_EQ(info->FileVersion(), "");
    EXPECT_EQ(library.Caption(), fixture("v2000.o"));

    info->SetVerInfoType(TVerInfoType::itLibraryVerInfo);
    EXPECT_EQ(version.Caption(), "2.0.0.0");
    EXPECT_EQ(copyright.Caption(), "© Copyright (C) VEXA Software");
    info->SetLibraryName(fixture("v1999.o"));
    EXPECT_EQ(version.Caption(), "1.9.9.9");
    EXPECT_GT(version.repaints, 0);

    // A failed read is swallowed and the labels keep what the reader has.
    info->SetLibraryName(fixture("no-such-file"));
    EXPECT_EQ(version.Caption(), "1.9.9.9");

    info.reset();  // the labels drop their link
    EXPECT_EQ(version.VerInfo(), nullptr);
    EXPECT_EQ(version.Caption(), "");
    EXPECT_EQ(copyright.Caption(), "");
}

TEST(VerInfo, UserItemsAndFormats) {
    TVerInfo info;
    info.SetLibraryName(fixture("v2000.o"));
    info.SetVerInfoType(TVerInfoType::itLibraryVerInfo);
    TCustomVersionInfoLabel label;
    label.SetVerInfo(&info);
    label.SetUserItemName(" internalname ");
    label.SetLabelType(TVersionInfoLabelType::ltUserItem);
    EXPECT_EQ(label.Caption(), "v2000");
    EXPECT_THROW(label.SetUserItemName("NoSuchItem"), EVersionInfoItemNotFound);
    label.SetUserItemName(" internalname ");
    EXPECT_EQ(label.Caption(), "v2000");
    label.SetDisplayFormat("%d");  // does not fit a text: the plain value
    EXPECT_EQ(label.Caption(), "v2000");
    label.SetDisplayFormat("[%s]");
    EXPECT_EQ(label.Caption(), "[v2000]");
    label.SetDisplayFormat("   ");
    EXPECT_EQ(label.Caption(), "v2000");
}

TEST(VerInfo, ASwitchedLabelIsNoLongerUpdatedByItsFormerComponent) {
    TVerInfo first, second;
    first.SetLibraryName(fixture("v2000.o"));
    first.SetVerInfoType(TVerInfoType::itLibraryVerInfo);
    {
        CountingLabel label;
        label.SetVerInfo(&first);
        EXPECT_EQ(label.Caption(), "2.0.0.0");
        label.SetVerInfo(&second);
        EXPECT_EQ(label.Caption(), "");
        const int repaints = label.repaints;
        first.UpdateLabels();
        EXPECT_EQ(label.repaints, repaints);
    }
    first.UpdateLabels();  // the label is gone: must not be touched
    first.SetLibraryName(fixture("v1999.o"));
}

TEST(VerInfo, LibraryTypeWithoutNameReadsTheProgramFile) {
    TVerInfo info;
    info.SetVerInfoType(TVerInfoType::itLibraryVerInfo);
    // The test program carries no version block: nothing to show, nothing raised.
    EXPECT_EQ(info.FileVersion(), "");
    EXPECT_EQ(info.LibraryName(), "");
}

}  // namespace
}  // namespace vexa

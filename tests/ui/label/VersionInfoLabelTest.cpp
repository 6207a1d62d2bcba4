#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>

#include "tests/support/GuiTestApp.h"
#include "ui/graphics/Color.h"
#include "ui/label/VersionInfoLabel.h"

namespace vexa::ui {
namespace {

std::string fixture(const std::string& name) { return std::string(VEXA_TEST_SUPPORT_DIR) + "/fixtures/elf/" + name; }

// The component reads the fixture's version block as a library file.
std::unique_ptr<TVerInfoComponent> FixtureVerInfo(const std::string& name) {
    auto info = std::make_unique<TVerInfoComponent>(nullptr);
    info->SetLibraryName(fixture(name));
    info->SetVerInfoType(TVerInfoType::itLibraryVerInfo);
    return info;
}

int CountPixels(const QImage& image, const QColor& color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).rgb() == color.rgb();
    return n;
}

TEST(VersionInfoLabel, ShowsTheItemOfItsTypeThroughTheDisplayFormat) {
    test::GuiApp();
    const auto info = FixtureVerInfo("v2000.o");
    struct Case {
        TVersionInfoLabelType type;
        const char* format;
        std::string shown;
    };
    const Case cases[] = {
        {TVersionInfoLabelType::ltFileVersion, "", "2.0.0.0"},
        // Plain text: no markup, no accelerator mark.
        {TVersionInfoLabelType::ltFileDescription, "", "Fixture & <two>"},
        {TVersionInfoLabelType::ltCompanyName, "von %s", "von Fixture Company"},
        {TVersionInfoLabelType::ltLegalCopyRight, "© %s", "© Copyright (C) VEXA Software"},
        {TVersionInfoLabelType::ltFileVersion, "Version %d", "2.0.0.0"},  // no fit: the plain item
        {TVersionInfoLabelType::ltFileVersion, "%s (%s)", "2.0.0.0"},     // two placeholders
        {TVersionInfoLabelType::ltProductVersion, "   ", "2.0"},          // blank: the plain item
        {TVersionInfoLabelType::ltComments, "[%s]", "[]"},               // a missing item is empty
        {TVersionInfoLabelType::ltLibraryName, "", fixture("v2000.o")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        TVersionInfoLabel label;
        label.SetLabelType(c.type);
        label.SetDisplayFormat(c.format);
        label.SetVerInfo(info.get());
        EXPECT_EQ(label.text(), QString::fromStdString(c.shown));
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
    }
}

TEST(VersionInfoLabel, FollowsItsComponentAndFitsItsWidth) {
    test::GuiApp();
    auto info = FixtureVerInfo("v2000.o");
    TVersionInfoLabel label;  // the file version by default
    EXPECT_EQ(label.text(), QString());
    label.SetVerInfo(info.get());
    EXPECT_EQ(label.text(), QStringLiteral("2.0.0.0"));
    const int narrow = label.width();
    label.SetDisplayFormat("Dateiversion %s des Programms");
    EXPECT_GT(label.width(), narrow);

    info->SetLibraryName(fixture("v1999.o"));
    EXPECT_EQ(label.text(), QStringLiteral("Dateiversion 1.9.9.9 des Programms"));
    info.reset();  // the label drops its link and shows nothing
    EXPECT_EQ(label.VerInfo(), nullptr);
    EXPECT_EQ(label.text(), QString());
}

TEST(VersionInfoLabel, DisabledLabelIsDrawnEngravedWithItsShadowSettingsKept) {
    test::GuiApp();
    const auto info = FixtureVerInfo("v2000.o");
    QWidget host;
    host.resize(200, 40);
    auto* label = new TVersionInfoLabel(&host);
    QFont big = label->font();  // strokes wide enough to have pixels of the pure colours
    big.setPixelSize(24);
    big.setBold(true);
    label->setFont(big);
    label->move(8, 3);
    TShadow shadow;
    EXPECT_TRUE(shadow.Enabled);
    EXPECT_EQ(shadow.Color, 0u);
    EXPECT_EQ(shadow.ShadowSpaceX, 1);
    EXPECT_EQ(shadow.ShadowSpaceY, 1);
    shadow.ShadowSpaceX = 2;
    label->SetShadow(shadow);
    EXPECT_EQ(label->Shadow().ShadowSpaceX, 2);
    label->SetVerInfo(info.get());
    label->setEnabled(false);
    host.show();
    const QImage image = host.grab().toImage();
    test::SaveWidgetPng(host, "version-info-label-disabled");
    EXPECT_GT(CountPixels(image, ToQColor(clBtnShadow)), 10) << "the text in the shadow colour";
    EXPECT_GT(CountPixels(image, ToQColor(clBtnHighlight)), 10) << "its highlight copy";
}

}  // namespace
}  // namespace vexa::ui

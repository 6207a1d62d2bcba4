/*
 * Checks GUI helpers that round numbers, replace font faces, keep a form on a screen and set a
 * form's fonts. Face replacement feeds the font guideline, so a form asked for Verdana or Arial is
 * expected in DejaVu Sans. The two guideline tests share state of the whole process: the parameter
 * list, the application font and the remembered decision to force a font. Each therefore calls
 * ResetFontGuidelineForceState before applying the guideline, and the forced one takes its
 * parameters out again at the end.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <cmath>

#include "framework/gui/FaceSubstitution.h"
#include "framework/gui/FormFontGuideline.h"
#include "framework/gui/FormOnScreen.h"
#include "framework/gui/NiceValue.h"
#include "framework/gui/SystemFont.h"
#include "framework/gui/SystemMetric.h"
#include "framework/process/ApplicationParamList.h"
#include "tests/support/GuiTestApp.h"

using namespace vexa::gui;

TEST(RoundToNiceValue, Table) {
    struct Case {
        double value;
        // digits is how many leading digits stay, step the multiple the last of them is rounded
        // to. For 0.0456 with 1 and 5 the unit is 0.01, 4.56 / 5 rounds to 1, and the result is
        // 0.05; for 1234 the same pair gives 1.234 / 5, which rounds to 0. Zero digits count as
        // one, and a step of 3 gives the same as 1.
        int digits, step;
        double expected;
    } cases[] = {
        {1234, 1, 1, 1000}, {1234, 2, 1, 1200}, {0.0456, 1, 5, 0.05}, {1234, 1, 5, 0},
        {-1234, 1, 1, -1000}, {1234, 1, 3, 1000}, {1234, 0, 1, 1000}, {1234.5, 3, 1, 1230},
        {5.5, 3, 1, 5.5}, {25, 1, 1, 20},  // 2.5 to the even 2
        {35, 1, 1, 40}, {1e-17, 2, 1, 1e-17}, {0, 2, 1, 0}, {7, 1, 2, 8},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(RoundToNiceValue(c.value, c.digits, c.step), c.expected, 1e-12 + std::fabs(c.expected) * 1e-12)
            << c.value << " " << c.digits << " " << c.step;
    }
}

TEST(SystemMetric, ColorDepthClampAndDefaultsWithoutDisplay) {
    EXPECT_EQ(TSystemMetric::ColorDepthFromBits(24), 16777216);
    // 2 to the 32nd does not fit an int, so the result stops at the largest one; 24 bits still
    // give the full 2 to the 24th.
    EXPECT_EQ(TSystemMetric::ColorDepthFromBits(32), 2147483647);
    EXPECT_EQ(TSystemMetric::ColorDepthFromBits(64), 2147483647);
    EXPECT_EQ(TSystemMetric::ColorDepthFromBits(0), 1);
}

TEST(FaceSubstitution, WindowsFacesMapToDejaVuKeepingMonospace) {
    vexa::test::GuiApp();
    EXPECT_EQ(SubstituteFace("Segoe UI"), "DejaVu Sans");
    EXPECT_EQ(SubstituteFace("tahoma"), "DejaVu Sans");
    EXPECT_EQ(SubstituteFace("Courier New"), "DejaVu Sans Mono");
    EXPECT_EQ(SubstituteFace("Consolas"), "DejaVu Sans Mono");
    EXPECT_EQ(SubstituteFace("Times New Roman"), "DejaVu Serif");
    EXPECT_EQ(SubstituteFace("Wingdings"), "Wingdings");
    EXPECT_EQ(ResolveInstalledFace("Segoe UI"), "DejaVu Sans");
    EXPECT_EQ(ResolveInstalledFace("No Such Face 123"), "");
    // Every substitute keeps the kind of its Windows face.
    EXPECT_TRUE(QFontDatabase::isFixedPitch(ResolveInstalledFace("Courier New")));
    EXPECT_FALSE(QFontDatabase::isFixedPitch(ResolveInstalledFace("Arial")));
    EXPECT_FALSE(GetSystemFontName().isEmpty());
}

TEST(FormOnScreen, PulledIntoWorkArea) {
    vexa::test::GuiApp();
    // The expected corners are worked out for this screen: 700 + 200 passes 800, so x becomes 800
    // - 200 = 600.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(800, 600));
    struct Case {
        QRect start;
        // When true, a form whose centre is on a monitor stays even if an edge sticks out.
        bool checkCentre;
        QPoint expected;
    } cases[] = {
        {{700, 500, 200, 150}, false, {600, 450}},  // right and bottom out
        {{-50, -20, 100, 80}, false, {0, 0}},       // left and top out
        {{100, 100, 200, 100}, false, {100, 100}},  // inside: stays
        {{-10, 10, 1000, 700}, false, {0, 0}},      // larger: left/top edge
        {{650, 100, 200, 100}, true, {650, 100}},   // centre on the first monitor: stays
        {{750, 100, 200, 100}, true, {750, 100}},   // centre (850, 150) on the second: stays
        {{750, 100, 200, 100}, false, {800, 100}},  // nearest is the second: pulled into it
        {{-300, 100, 200, 100}, true, {0, 100}},    // centre on no monitor: pulled in
    };
    for (const auto& c : cases) {
        QWidget form;
        form.setGeometry(c.start);
        EnsureFormOnScreen(&form, c.checkCentre);
        EXPECT_EQ(form.frameGeometry().topLeft(), c.expected) << c.start.x() << "," << c.start.y();
        EXPECT_EQ(form.size(), c.start.size());
    }
}

TEST(FontGuideline, ForcedFontFromParametersOnSmallForm) {
    vexa::test::GuiApp();
    auto& params = vexa::ApplicationParamList();
    params.SetParamValue("FONT", "Verdana");
    params.SetParamValue("$FONTCHARSET", "300");  // beyond a byte: ignored
    params.Add("-FORCE_FONT_GUIDELINE");
    // Has to come after the parameters are set, so that the decision is made from them and not
    // from an earlier run.
    ResetFontGuidelineForceState();

    QWidget form;
    form.resize(300, 200);
    QFont small;
    small.setFamily("Tahoma");
    small.setPixelSize(11);  // size 8
    form.setFont(small);
    QLabel label("Text", &form);
    label.setFont(small);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.setGeometry(10, 10, 100, 5);
    QLabel mono("Code", &form);
    QFont courier = small;
    courier.setFamily("Courier New");
    mono.setFont(courier);
    QLabel kept("Kept", &form);
    kept.setFont(small);
    kept.setProperty("tag", -1);
    kept.setGeometry(10, 40, 100, 20);  // taller than 14: keeps its font
    QLineEdit edit(&form);
    edit.setFont(small);
    edit.setGeometry(10, 70, 100, 5);

    ApplyFormFontGuideline(&form, QString(), -1, 0);

    // At 96 dots per inch size 8 is 11 pixels and size 9 is 12, so the forced guideline raises the
    // text by one size.
    EXPECT_EQ(QApplication::font().pixelSize(), 12);
    EXPECT_EQ(QApplication::font().family(), "DejaVu Sans");  // Verdana's stand-in
    EXPECT_EQ(form.font().family(), "DejaVu Sans");
    EXPECT_EQ(label.font().pixelSize(), 12);
    EXPECT_GE(label.height(), TextHeight(label.font()));
    EXPECT_EQ(mono.font().family(), "Courier New");  // Courier faces keep their face
    EXPECT_EQ(mono.font().pixelSize(), 12);
    EXPECT_EQ(kept.font().pixelSize(), 11);
    EXPECT_EQ(kept.font().family(), "Tahoma");
    EXPECT_GT(edit.height(), 5);
    EXPECT_EQ(FontCharsetOf(&label), 1);
    EXPECT_EQ(label.font().styleStrategy() & QFont::PreferAntialias, QFont::PreferAntialias);

    // The checks above do not stop the test when they fail, so this clean-up is reached and later
    // tests do not find the parameters.
    params.DeleteParam("FONT");
    params.DeleteParam("$FONTCHARSET");
    params.Delete(params.IndexOf("-FORCE_FONT_GUIDELINE"));
    vexa::test::SaveWidgetPng(form, "font-guideline-form");
}

TEST(FontGuideline, UnforcedKeepsSizesAndUsesHeightMinimum) {
    vexa::test::GuiApp();
    ResetFontGuidelineForceState();
    QWidget form;
    QFont small;
    small.setPixelSize(11);
    form.setFont(small);
    ApplyFormFontGuideline(&form, "Arial", 3, -13);
    // The height of -13 asks for 13 pixels and reaches the form only; the application font has 11.
    EXPECT_EQ(QApplication::font().pixelSize(), 11);
    EXPECT_EQ(form.font().family(), "DejaVu Sans");
    EXPECT_EQ(form.font().pixelSize(), 13);
    EXPECT_EQ(form.font().styleStrategy() & QFont::NoAntialias, QFont::NoAntialias);
}

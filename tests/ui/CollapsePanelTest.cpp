/*
 * Checks the collapsing panel: its geometry at several scales, animated and immediate changes,
 * events, accordion behaviour, saved state, caption and font colour. The module holds the shared
 * style and the stepper that moves running animations on, so the fixture restarts it around each
 * test that uses panels. SetCollapse starts an animation, RunAnimations then makes the passes by
 * hand, and the after-events are expected when an animation ends. Most expected heights come from
 * one setup: a child 100 high gives 135 expanded and 30 collapsed.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "ui/ApplicationTitle.h"
#include "ui/collapse/CollapsePanel.h"
#include "ui/graphics/ColorMath.h"

using namespace vexa::ui;

namespace {

// Shared setup for tests that need panels. The sandbox member is constructed before SetUp and
// destroyed after TearDown, so it surrounds the registry access of the test body.
class CollapseTest : public ::testing::Test {
protected:
    // The DPI source must be in place before the module starts, because the scale is taken up at
    // that point. Ending the module first drops a style, scale or animation left by an earlier
    // test.
    void SetUp() override {
        vexa::test::GuiApp();
        SetMainScalerDpiSource([] { return 96; });
        ShutdownCollapsePanelModule();
        CollapsePanelModule();
    }
    // Hosts are locals of the test body, so the panels are destroyed before the module ends here.
    void TearDown() override {
        ShutdownCollapsePanelModule();
        SetMainScalerDpiSource({});
    }
    // Runs passes until no animation is left (bounded).
    static int RunAnimations(std::vector<int>* heights = nullptr, TCollapsePanel* panel = nullptr) {
        int passes = 0;
        // The limit of 200 passes turns an animation that never ends into a failed expectation
        // instead of a hanging test. Heights are recorded after each pass, and only when both
        // pointers are given.
        while (CollapsePanelModule().stepper->Count() > 0 && passes < 200) {
            CollapsePanelModule().stepper->Pass();
            if (heights && panel) heights->push_back(panel->height());
            ++passes;
        }
        return passes;
    }
    // A panel of width 200 on a host, with one 100-pixel child aligned top.
    static TCollapsePanel* MakePanel(QWidget& host, const char* name) {
        // Panel and content are owned by their Qt parents, so the tests do not delete them, except
        // where destruction itself is being tested.
        auto* panel = new TCollapsePanel(&host);
        panel->setObjectName(name);
        panel->setGeometry(0, 0, 200, 150);
        auto* content = new AlignPanel(panel);
        // The width of 10 is only a start value; docking at the top stretches the content to the
        // client width.
        content->resize(10, 100);
        content->SetAlign(TAlign::alTop);
        return panel;
    }
    vexa::test::Sandbox sandbox_;
};

}  // namespace

TEST(CollapseTrigger, EasedHeights) {
    std::vector<int> up, down;
    for (int i = 1; i <= 10; ++i) {
        up.push_back(TTriggerObject::EasedHeight(30, 230, i, 10));
        down.push_back(TTriggerObject::EasedHeight(230, 30, i, 10));
    }
    // The movement starts fast and slows down: the first of ten steps covers 79 of 200 pixels, the
    // last only 1. The final step must land exactly on the target.
    EXPECT_EQ(up, (std::vector<int>{109, 141, 165, 183, 198, 210, 219, 225, 229, 230}));
    // The way down mirrors the way up, so both heights of a step add up to 260, as in 109 + 151.
    EXPECT_EQ(down, (std::vector<int>{151, 119, 95, 77, 62, 50, 41, 35, 31, 30}));
}

TEST(CollapseTrigger, AutomaticStepCounts) {
    // The counts fit 5 + |d| / 30, rounded half to even and capped at 15: 15 gives 5.5 and so 6,
    // 45 gives 6.5 and also 6, 1000 stops at 15. The sign of the distance does not matter.
    for (auto [d, n] : {std::pair{0, 5}, {15, 6}, {45, 6}, {150, 10}, {299, 15}, {300, 15}, {1000, 15}, {-150, 10}}) {
        EXPECT_EQ(TCollapsePanel::AutoStepCount(d), n) << d;
    }
}

TEST_F(CollapseTest, StandardGeometryAtHundredPercent) {
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "Panel1");
    CollapsePanelModule().holder->SetCollapsStyle("standard");
    // The style is found regardless of case and reports its registered spelling.
    EXPECT_EQ(CollapsePanelModule().holder->CollapsStyle(), "Standard");
    const TCollapsStyle& style = CollapsePanelModule().holder->CollapsStyleObj();
    EXPECT_EQ(style.GetCollapsePanelHeaderRect(*panel), QRect(6, 3, 200 - 9 - 6, 20));
    // For the initial height of 150 this is an area of 177 x 115 starting at 10, 24.
    EXPECT_EQ(panel->ClientRect(), QRect(10, 24, 200 - 13 - 10, panel->height() - 11 - 24));
    EXPECT_EQ(style.GetCollapsePanelCollapseHeight(*panel), 30);
    EXPECT_EQ(panel->CollapsePanelBottomSpace(), 10);
    // The content child sits at the client top; expanded height = its bottom + 10 + 1.
    EXPECT_EQ(panel->HeightExpanded(), 24 + 100 + 10 + 1);
}

TEST_F(CollapseTest, StandardGeometryAtHundredFiftyPercent) {
    {
        // The percentage has to be in the registry before the module starts again, since it is
        // read then; the fixture's SetUp has already started one, hence the second shutdown below.
        // The block closes the key first.
        vexa::platform::Registry reg(vexa::platform::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\Scaling", true));
        reg.WriteString(kCollapsePanelScalerValue, "150");
    }
    ShutdownCollapsePanelModule();
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "Panel1");
    EXPECT_EQ(CollapsePanelScaler().ScalePercent(), 150);
    const TCollapsStyle& style = CollapsePanelModule().holder->CollapsStyleObj();
    // The header shows the factor directly, 20 * 1.5 = 30. The collapsed height is 46 and not 45,
    // because the scaled parts are whole pixels and are added after rounding.
    EXPECT_EQ(style.HeaderHeight(), 30);
    EXPECT_EQ(style.FrameWidth(), 5);
    EXPECT_EQ(style.ShadowWidth(), 14);
    EXPECT_EQ(style.OuterBevel().left, 9);
    EXPECT_EQ(style.OuterBevel().top, 5);
    EXPECT_EQ(style.OuterBevel().bottom, -3);
    EXPECT_EQ(style.GetCollapsePanelCollapseHeight(*panel), 46);
    // The initial (unregistered) style only repaints on a scale change; a registered one
    // is made anew with the new pixel values.
    CollapsePanelScaler().SetScalePercent(100);
    // The header keeps its 30 pixels although the scale is back at 100. The style is fetched from
    // the holder again each time, as a reference taken earlier may belong to a replaced style.
    EXPECT_EQ(CollapsePanelModule().holder->CollapsStyleObj().HeaderHeight(), 30);
    CollapsePanelModule().holder->SetCollapsStyle("Standard");
    CollapsePanelScaler().SetScalePercent(200);
    EXPECT_EQ(CollapsePanelModule().holder->CollapsStyleObj().HeaderHeight(), 40);
}

TEST_F(CollapseTest, CollapseAnimatesAndReadyRunsOnce) {
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "Panel1");
    // Starts at the full 135 so that the animation covers the whole way down to 30.
    panel->resize(200, panel->HeightExpanded());
    int afterCollapse = 0, afterExpand = 0;
    panel->SetOnAfterCollapse([&](TCollapsePanel*) { ++afterCollapse; });
    panel->SetOnAfterExpand([&](TCollapsePanel*) { ++afterExpand; });
    panel->SetExpandSteps(10);
    panel->SetCollapse(true);
    EXPECT_TRUE(panel->Sizeing());
    // ExpandSingle is the expanded share: 1 before the first pass of a collapse, 0 at the start of
    // an expansion.
    EXPECT_FLOAT_EQ(panel->ExpandSingle(), 1.0f);
    std::vector<int> heights;
    // One pass per step: the configured 10 steps need exactly 10 passes.
    EXPECT_EQ(RunAnimations(&heights, panel), 10);
    EXPECT_EQ(heights.back(), 30);
    // The height may pause between passes through rounding but must not grow during a collapse;
    // the expansion below is checked the other way round.
    for (std::size_t i = 1; i < heights.size(); ++i) EXPECT_LE(heights[i], heights[i - 1]);
    EXPECT_FALSE(panel->Sizeing());
    EXPECT_EQ(afterCollapse, 1);
    EXPECT_EQ(afterExpand, 0);
    EXPECT_GE(panel->ClientRect().top(), 5000);  // children out of sight

    // Expanding starts at the collapsed height with the frame hidden (no flash).
    panel->SetCollapse(false);
    EXPECT_EQ(panel->height(), 30);
    EXPECT_FLOAT_EQ(panel->ExpandSingle(), 0.0f);
    heights.clear();
    RunAnimations(&heights, panel);
    EXPECT_EQ(heights.back(), 135);
    for (std::size_t i = 1; i < heights.size(); ++i) EXPECT_GE(heights[i], heights[i - 1]);
    EXPECT_EQ(afterExpand, 1);
}

TEST_F(CollapseTest, SecondChangeEndsTheFirstWithItsDirection) {
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "Panel1");
    panel->resize(200, panel->HeightExpanded());
    std::vector<std::string> events;
    panel->SetOnAfterCollapse([&](TCollapsePanel*) { events.push_back("collapse"); });
    panel->SetOnAfterExpand([&](TCollapsePanel*) { events.push_back("expand"); });
    panel->SetExpandSteps(10);
    panel->SetCollapse(true);
    CollapsePanelModule().stepper->Pass();
    CollapsePanelModule().stepper->Pass();
    const int midway = panel->height();
    EXPECT_LT(midway, 135);
    // Reversing during a run first finishes the old animation with its own after-event, though the
    // panel never reached 30. The height does not jump: the new animation goes on from where the
    // panel stands.
    panel->SetCollapse(false);
    ASSERT_EQ(events, std::vector<std::string>{"collapse"});  // the first ended first
    EXPECT_EQ(panel->height(), midway);
    RunAnimations();
    EXPECT_EQ(events, (std::vector<std::string>{"collapse", "expand"}));
    EXPECT_EQ(panel->height(), 135);
}

TEST_F(CollapseTest, ImmediateChangeAndSpecialCases) {
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "Panel1");
    panel->resize(200, 135);
    int after = 0;
    panel->SetOnAfterCollapse([&](TCollapsePanel*) { ++after; });
    // The argument is the wanted state, so false collapses at once, without a pass of the stepper.
    // The after-event still runs, and the step setting reads -1 afterwards, so no zero step count
    // is left behind.
    panel->SetExpandImmediately(false);
    EXPECT_EQ(panel->height(), 30);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(panel->ExpandSteps(), -1);

    // No children: only the state is recorded.
    TCollapsePanel empty(&host);
    // Without children there is nothing to hide: Collapse() turns true, but the height stays 80
    // and no after-event runs.
    empty.resize(200, 80);
    int emptyAfter = 0;
    empty.SetOnAfterCollapse([&](TCollapsePanel*) { ++emptyAfter; });
    empty.SetCollapse(true);
    EXPECT_TRUE(empty.Collapse());
    EXPECT_EQ(empty.height(), 80);
    EXPECT_EQ(emptyAfter, 0);

    // A child docked sideways keeps the panel open; the before-event still runs.
    TCollapsePanel sideways(&host);
    QWidget filler(&sideways);
    // A client-aligned child takes its height from the panel, so it gives no expanded height to
    // return to.
    AlignPanel::SetAlignOf(&filler, TAlign::alClient);
    int before = 0;
    sideways.SetOnBeforeCollapse([&](TCollapsePanel*) { ++before; });
    sideways.SetCollapse(true);
    EXPECT_FALSE(sideways.Collapse());
    EXPECT_EQ(before, 1);

    // A failing before-event cancels silently.
    TCollapsePanel* failing = MakePanel(host, "Failing");
    // The exception must not leave SetCollapse; the panel simply stays open.
    failing->SetOnBeforeCollapse([](TCollapsePanel*) { throw std::runtime_error("no"); });
    failing->SetCollapse(true);
    EXPECT_FALSE(failing->Collapse());

    // As a plain panel it never collapses.
    TCollapsePanel* plain = MakePanel(host, "Plain");
    plain->SetAsPanel(true);
    plain->SetCollapse(true);
    EXPECT_FALSE(plain->Collapse());
}

TEST_F(CollapseTest, AccordionCollapsesSiblingsOnly) {
    QWidget host, other;
    TCollapsePanel* a = MakePanel(host, "A");
    TCollapsePanel* b = MakePanel(host, "B");
    TCollapsePanel* c = MakePanel(other, "C");
    // Zero steps make each change immediate, so the states can be checked without running the
    // stepper.
    for (TCollapsePanel* p : {a, b, c}) p->SetExpandSteps(0);
    a->SetCollapse(true);
    // Switching the accordion on takes effect at once, even though this panel is itself collapsed
    // at the time.
    a->SetCollapseOtherPanels(true);  // collapses b at once
    EXPECT_TRUE(b->Collapse());
    b->SetCollapse(false);  // b is no accordion: a stays collapsed
    EXPECT_TRUE(a->Collapse());
    // Expanding the accordion panel closes its sibling again. The third panel sits on another host
    // and is never affected.
    a->SetCollapse(false);
    EXPECT_FALSE(a->Collapse());
    EXPECT_TRUE(b->Collapse());
    EXPECT_FALSE(c->Collapse());
}

TEST_F(CollapseTest, ClickTogglesAndStateRoundTripsThroughRegistry) {
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "Panel1");
    const QString title = ApplicationTitle();
    // Without a save name the path is made of the host's class and the panel's object name. A save
    // name replaces both and is trimmed, so two panels can share one entry.
    EXPECT_EQ(panel->IniPfad(), "Software\\VEXA Software\\" + title + "\\CollapsePanels\\QWidget\\Panel1");
    panel->SetAutoSaveByName("  Filter ");
    EXPECT_EQ(panel->IniPfad(), "Software\\VEXA Software\\" + title + "\\CollapsePanels\\Filter");

    panel->SetExpandSteps(0);
    panel->SetCollapse(true);
    panel->WriteEinstellungen();
    {
        vexa::platform::Registry reg(vexa::platform::HKEY_CURRENT_USER);
        // The path has no leading backslash, so one is added here. Opening with false does not
        // create the key, which proves that WriteEinstellungen did.
        ASSERT_TRUE(reg.OpenKey("\\" + panel->IniPfad().toStdString(), false));
        // The state is the key's unnamed default value, with 1 for collapsed.
        EXPECT_EQ(reg.ReadString(""), "1");
    }
    // A panel saved on destruction and loaded by the next one.
    {
        TCollapsePanel* saver = MakePanel(host, "Saver");
        saver->SetAutoSaveByName("Shared");
        saver->SetAutoSave(true);
        saver->SetExpandSteps(0);
        saver->SetCollapse(true);
        // The destructor does the saving, so the panel must be deleted before the loader reads the
        // shared entry.
        delete saver;
    }
    TCollapsePanel* loader = MakePanel(host, "Loader");
    loader->SetAutoSaveByName("Shared");
    loader->SetAutoLoad(true);
    loader->SetExpandSteps(0);
    // Loading happens in Loaded(), so name, AutoLoad and step count must be set before it; with
    // zero steps the restored state is in place on return.
    loader->Loaded();
    EXPECT_TRUE(loader->Collapse());

    // A left click toggles.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 10), QPointF(20, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(loader, &press);
    EXPECT_FALSE(loader->Collapse());
}

TEST_F(CollapseTest, DestroyingAPanelMidAnimationEndsItCleanly) {
    QWidget host;
    TCollapsePanel* a = MakePanel(host, "A");
    TCollapsePanel* b = MakePanel(host, "B");
    a->resize(200, 135);
    b->resize(200, 135);
    int readyA = 0;
    a->SetOnAfterCollapse([&](TCollapsePanel*) { ++readyA; });
    a->SetCollapse(true);
    b->SetCollapse(true);
    CollapsePanelModule().stepper->Pass();
    delete a;
    // Deleting a panel must take its animation out of the stepper, or the next pass would work on
    // a destroyed object. The other panel's animation stays and runs to its end.
    EXPECT_EQ(CollapsePanelModule().stepper->Count(), 1u);
    RunAnimations();
    EXPECT_EQ(b->height(), 30);
}

TEST_F(CollapseTest, FontContrast) {
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "P");
    panel->SetFontColor(clWhite);
    panel->MakeFontKontrast(clWhite, 0.5f);
    // Grey against white is not enough; against white's complement (black) it is.
    EXPECT_EQ(panel->FontColor(), RGB(128, 128, 128));
    EXPECT_EQ(panel->FontColor() >> 24, 0u);  // never a system-colour reference
    panel->SetFontColor(RGB(128, 128, 128));
    panel->MakeFontKontrast(RGB(128, 128, 128), 0.9f);  // goes through the complement
    EXPECT_EQ(panel->FontColor() & 0xFF000000u, 0u);
    EXPECT_EQ(panel->CaptionDoubleAmpersand(), "");
    panel->SetCaption("A & B");
    // Single ampersands are doubled so that Qt does not read them as shortcut marks. A caption
    // that already contains a double one counts as escaped and is returned unchanged, including
    // its single ones.
    EXPECT_EQ(panel->CaptionDoubleAmpersand(), "A && B");
    panel->SetCaption("A && B & C");
    EXPECT_EQ(panel->CaptionDoubleAmpersand(), "A && B & C");
}

// The header shows one ampersand for a caption's "&" and for its "&&": the captions
// "Ein & Aus" and "Ein && Aus" draw the same header, and not the header of "Ein && && Aus".
TEST_F(CollapseTest, AmpersandsInTheCaption) {
    CollapsePanelModule().holder->SetCollapsStyle("Standard");
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "P");
    // Grabs only the top 24 rows, which end where the client area begins, so the images differ by
    // the caption alone.
    auto header = [&](const char* caption) {
        panel->SetCaption(caption);
        return panel->grab(QRect(0, 0, 200, 24)).toImage();
    };
    const QImage single = header("Ein & Aus");
    const QImage doubled = header("Ein && Aus");
    EXPECT_EQ(single, doubled);
    EXPECT_NE(single, header("Ein && && Aus"));
    // Guards against a header that drops the ampersand altogether, which would make the first
    // comparison pass for the wrong reason.
    EXPECT_NE(single, header("Ein Aus"));
    doubled.save(QString::fromStdString((vexa::test::TestOutputDir() / "collapse-panel-ampersand.png").string()));
}

TEST_F(CollapseTest, Screenshots) {
    CollapsePanelModule().holder->SetCollapsStyle("Standard");
    AlignPanel form;
    form.resize(320, 240);
    QPalette pal = form.palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    form.setPalette(pal);
    form.setAutoFillBackground(true);
    auto* panel = new TCollapsePanel(&form);
    panel->SetCaption("Filter & Suche");
    panel->setGeometry(0, 0, 320, 150);
    panel->SetAlign(TAlign::alTop);
    auto* content = new AlignPanel(panel);
    content->resize(10, 90);
    content->SetAlign(TAlign::alTop);
    auto* label = new QLabel("Inhalt des Panels", content);
    label->move(4, 4);
    auto* button = new QPushButton("Suchen", content);
    button->move(4, 40);
    form.show();
    panel->SetExpandImmediately(true);
    // The panel shrinks from its set 150 to the height its content needs, 24 + 90 + 11 = 125.
    EXPECT_EQ(panel->height(), panel->HeightExpanded());
    vexa::test::SaveWidgetPng(form, "collapse-panel-expanded");
    panel->SetExpandImmediately(false);
    EXPECT_EQ(panel->height(), 30);
    vexa::test::SaveWidgetPng(form, "collapse-panel-collapsed");
}

TEST_F(CollapseTest, ModuleEndingMidAnimationEndsItWithoutTouchingTheStyle) {
    QWidget host;
    TCollapsePanel* panel = MakePanel(host, "A");
    panel->resize(200, 135);
    int after = 0;
    panel->SetOnAfterCollapse([&](TCollapsePanel*) { ++after; });
    panel->SetCollapse(true);
    ShutdownCollapsePanelModule();
    EXPECT_FALSE(panel->Sizeing());
    EXPECT_FALSE(CollapsePanelModuleStarted());
    // Unlike a reversed change, which still reports the first one, the end of the module drops the
    // animation without an after-event. TearDown ends the module a second time, so that call must
    // cope with one that is not running.
    EXPECT_EQ(after, 0);
}

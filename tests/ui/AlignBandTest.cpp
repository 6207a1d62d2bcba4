/*
 * Checks how docked children share a panel, how bands take their colour, margins, frame and
 * automatic height, and how a control's position becomes a registry path. Most tests build a small
 * widget tree on the stack, set sizes and alignments, and compare the geometry with sums of the
 * docked parts. RecordingBand overrides the re-fit step so that the order of nested fits can be
 * observed. The path test needs classes with Qt meta-objects of their own, which is why moc output
 * is included at the end. Tests that create widgets call GuiApp first.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <vector>

#include "tests/support/GuiTestApp.h"
#include "ui/band/Band.h"
#include "ui/graphics/ColorMath.h"
#include "ui/layout/Frame.h"
#include "ui/registry/RegistryOptions.h"

using namespace vexa::ui;

namespace {

// Gives the parent a known Window colour, so that a band taking its colour from the parent has a
// fixed value to be compared with.
QWidget* WhiteParent(QWidget& w) {
    QPalette p = w.palette();
    p.setColor(QPalette::Window, Qt::white);
    w.setPalette(p);
    return &w;
}

}  // namespace

TEST(AlignLayout, DocksInOrderAndFillsTheRest) {
    vexa::test::GuiApp();
    AlignPanel host;
    host.resize(200, 100);
    // Children on the stack must be declared after their host: they are destroyed first and detach
    // themselves, otherwise the host would delete objects that were not allocated with new.
    QWidget client(&host), top(&host), bottom(&host), left(&host), right(&host), free(&host);
    AlignPanel::SetAlignOf(&client, TAlign::alClient);  // listed first, placed last
    top.resize(10, 20);
    AlignPanel::SetAlignOf(&top, TAlign::alTop);
    bottom.resize(10, 15);
    AlignPanel::SetAlignOf(&bottom, TAlign::alBottom);
    left.resize(30, 10);
    AlignPanel::SetAlignOf(&left, TAlign::alLeft);
    right.resize(25, 10);
    AlignPanel::SetAlignOf(&right, TAlign::alRight);
    free.setGeometry(5, 5, 7, 7);
    host.show();
    host.Realign();
    // Top and bottom take the full width, which leaves 100 - 20 - 15 = 65 of height for the sides;
    // the client gets the remaining 200 - 30 - 25 = 145 of width.
    EXPECT_EQ(top.geometry(), QRect(0, 0, 200, 20));
    EXPECT_EQ(bottom.geometry(), QRect(0, 85, 200, 15));
    EXPECT_EQ(left.geometry(), QRect(0, 20, 30, 65));
    EXPECT_EQ(right.geometry(), QRect(175, 20, 25, 65));
    EXPECT_EQ(client.geometry(), QRect(30, 20, 145, 65));
    EXPECT_EQ(free.geometry(), QRect(5, 5, 7, 7));
    host.resize(300, 120);  // a resize places them again
    EXPECT_EQ(client.geometry(), QRect(30, 20, 245, 85));
}

TEST(AlignLayout, AutoSizeMarginsAndDisabledAlign) {
    vexa::test::GuiApp();
    AlignPanel outer;
    outer.resize(200, 300);
    AlignPanel inner(&outer);
    inner.SetAlign(TAlign::alTop);
    inner.SetAutoSize(true);
    inner.SetBorderWidth(2);
    AlignPanel a(&inner), b(&inner);
    a.resize(10, 30);
    a.SetAlign(TAlign::alTop);
    b.resize(10, 12);
    b.SetAlignWithMargins(true);
    b.SetMargins(QMargins(4, 5, 6, 7));
    b.SetAlign(TAlign::alTop);
    inner.Realign();
    EXPECT_EQ(inner.height(), 2 + 30 + 5 + 12 + 7 + 2);
    EXPECT_EQ(inner.width(), 200);
    // The second child starts after the border and its left margin at 6, and below the first child
    // at 2 + 30 + 5 = 37. Its width loses both borders and both side margins: 200 - 4 - 10 = 186.
    EXPECT_EQ(b.geometry(), QRect(2 + 4, 2 + 30 + 5, 200 - 4 - 4 - 6, 12));

    // While alignment is disabled the new height of 50 has no effect and the panel stays at 58;
    // enabling it again must catch up by itself, giving 78 without a call to Realign.
    inner.DisableAlign();
    a.resize(10, 50);
    EXPECT_EQ(inner.height(), 2 + 30 + 5 + 12 + 7 + 2);  // nothing placed while disabled
    inner.EnableAlign();
    EXPECT_EQ(inner.height(), 2 + 50 + 5 + 12 + 7 + 2);
}

TEST(Band, ColourRules) {
    vexa::test::GuiApp();
    QWidget parent;
    WhiteParent(parent);
    Tvx_Band band(&parent);
    EXPECT_EQ(band.Color(), clWhite);
    band.SetColor(clRed);
    EXPECT_EQ(band.Color(), clWhite);  // the parent's colour, whatever is written
    Tvx_Band orphan;
    EXPECT_EQ(orphan.Color(), clWhite);
    Tvx_Band handled(&parent);
    // With its own colour handling on, a band keeps the written colour until SetParentColor hands
    // the choice back to the parent.
    handled.SetUseDefaultColorHandling(true);
    handled.SetColor(clRed);
    EXPECT_EQ(handled.Color(), clRed);
    handled.SetParentColor(true);
    EXPECT_EQ(handled.Color(), clWhite);
    // Nested bands follow the band they sit on.
    Tvx_Band child(&handled);
    handled.SetColor(clNavy);
    EXPECT_EQ(child.Color(), clNavy);
}

TEST(Band, MarginsAndFrameShrinkTheClientArea) {
    vexa::test::GuiApp();
    Tvx_Band band;
    band.resize(100, 60);
    band.SetMargins(QMargins(3, 3, 3, 3));
    band.SetUseMargins(true);
    QWidget fill(&band);
    AlignPanel::SetAlignOf(&fill, TAlign::alClient);
    // Setting the alignment places the child at once, without show or Realign: 100 - 2 * 3 = 94
    // wide and 60 - 2 * 3 = 54 high.
    EXPECT_EQ(fill.geometry(), QRect(3, 3, 94, 54));

    Tvx_FramedBand framed;
    framed.resize(100, 60);
    QWidget inside(&framed);
    AlignPanel::SetAlignOf(&inside, TAlign::alClient);
    EXPECT_EQ(inside.geometry(), QRect(1, 1, 98, 58));
}

TEST(Band, FrameShade) {
    EXPECT_EQ(Tvx_CustomFramedBand::FrameColorFor(clBtnFace), DarkenColor(clBtnFace, 0.1));
    EXPECT_EQ(Tvx_CustomFramedBand::FrameColorFor(clBlack), LightenColor(clBlack, 0.1));
    // The direction flips between a red of 128, which gets a lighter frame, and 129, which gets a
    // darker one.
    EXPECT_EQ(Tvx_CustomFramedBand::FrameColorFor(RGB(128, 0, 0)), LightenColor(RGB(128, 0, 0), 0.1));
    EXPECT_EQ(Tvx_CustomFramedBand::FrameColorFor(RGB(129, 0, 0)), DarkenColor(RGB(129, 0, 0), 0.1));
}

namespace {

// Records the order in which bands re-fit.
class RecordingBand : public Tvx_Band {
public:
    RecordingBand(QWidget* parent, std::vector<RecordingBand*>& log) : Tvx_Band(parent), log_(log) {}
    bool outerAlignDisabledDuringFit = false;
    // Null switches the check in DoReAutoSize off; the test sets it on the innermost band only.
    AlignPanel* outer = nullptr;

protected:
    // The base call comes first, so bands nested inside have logged themselves before this one
    // does. Only recursive fits are logged, and the flag is taken only on a nested level, where
    // the outermost band should be holding its alignment back.
    void DoReAutoSize(bool ARecursive, int ALevel) override {
        Tvx_Band::DoReAutoSize(ARecursive, ALevel);
        if (ARecursive) log_.push_back(this);
        if (outer && outer != this && ALevel > 0) outerAlignDisabledDuringFit = outer->AlignDisabled();
    }

private:
    // Refers to the test's vector, which must therefore be declared before the bands.
    std::vector<RecordingBand*>& log_;
};

}  // namespace

TEST(Band, ReAutoSizeInnermostFirstKeepingAlignAndAutoSize) {
    vexa::test::GuiApp();
    std::vector<RecordingBand*> log;
    RecordingBand outer(nullptr, log);
    outer.resize(200, 400);
    RecordingBand middle(&outer, log);
    middle.SetAlign(TAlign::alTop);
    middle.SetAutoSize(true);
    RecordingBand inner(&middle, log);
    inner.SetAlign(TAlign::alTop);
    inner.SetAutoSize(true);
    inner.outer = &outer;
    QWidget content(&inner);
    content.setGeometry(0, 0, 50, 40);

    outer.ReAutoSize(false);  // AutoSize false: nothing re-fits
    // Building the tree may already have caused fits, so the log is emptied to hold just the
    // recursive run.
    log.clear();
    outer.ReAutoSize(true);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], &inner);
    EXPECT_EQ(log[1], &middle);
    EXPECT_EQ(log[2], &outer);
    EXPECT_TRUE(inner.outerAlignDisabledDuringFit);
    EXPECT_FALSE(outer.AlignDisabled());
    EXPECT_EQ(inner.Align(), TAlign::alTop);
    EXPECT_TRUE(inner.AutoSize());
    EXPECT_FALSE(outer.AutoSize());
    // The undocked content, 40 high, sets the height of the inner band, and that in turn the
    // height of the middle one.
    EXPECT_EQ(inner.height(), 40);
    EXPECT_EQ(middle.height(), 40);
    EXPECT_EQ(inner.width(), 200);
}

TEST(Band, Screenshot) {
    vexa::test::GuiApp();
    QWidget form;
    form.resize(320, 160);
    Tvx_Band top(&form);
    top.SetUseDefaultColorHandling(true);
    top.SetColor(clBtnFace);
    top.setGeometry(0, 0, 320, 160);
    top.SetMargins(QMargins(8, 8, 8, 8));
    top.SetUseMargins(true);
    Tvx_FramedBand header(&top);
    header.resize(10, 40);
    header.SetAlign(TAlign::alTop);
    QLabel title("Tvx_FramedBand (oben)", &header);
    title.move(8, 12);
    Tvx_FramedBand side(&top);
    side.resize(90, 10);
    side.SetAlign(TAlign::alLeft);
    Tvx_FramedBand rest(&top);
    rest.SetAlign(TAlign::alClient);
    QLabel body("Client", &rest);
    body.move(10, 10);
    form.show();
    const auto file = vexa::test::SaveWidgetPng(form, "band-panel");
    EXPECT_TRUE(std::filesystem::exists(file));
    // Margin 8 plus header 40 puts the side band at 48, and 160 - 8 - 8 - 40 leaves it 104 high.
    EXPECT_EQ(side.geometry(), QRect(8, 48, 90, 104));
}

namespace {
// Q_OBJECT gives the class its own meta-object name; without it className() would answer QWidget
// and the expected path could not arise.
class TFormMain : public QWidget {
    Q_OBJECT
};
class TFrameA : public TCustomFrame {
    Q_OBJECT
public:
    using TCustomFrame::TCustomFrame;
};
class TFrameInner : public TCustomFrame {
    Q_OBJECT
public:
    using TCustomFrame::TCustomFrame;
};
}  // namespace

TEST(RegistryOptions, ControlPaths) {
    vexa::test::GuiApp();
    TFormMain form;
    QWidget direct(&form);
    EXPECT_EQ(TVexaRegistryOptions::GetControlPath(&direct), "TFormMain\\");
    TFrameA frame(&form);
    frame.setObjectName("Frame1");
    QWidget plain(&frame);
    TFrameInner inner(&plain);  // a plain container in between adds nothing
    inner.setObjectName("Inner");
    QWidget deep(&inner);
    EXPECT_EQ(TVexaRegistryOptions::GetControlPath(&deep), "TFormMain\\TFrameA(Frame1)\\TFrameInner(Inner)\\");
    // A frame on no form: only the frames, the top-most one with its name too.
    TFrameA loose;
    loose.setObjectName("Frame1");
    QWidget onLoose(&loose);
    EXPECT_EQ(TVexaRegistryOptions::GetControlPath(&onLoose), "TFrameA(Frame1)\\");
    TFrameInner nested(&loose);
    nested.setObjectName("Inner");
    QWidget onNested(&nested);
    EXPECT_EQ(TVexaRegistryOptions::GetControlPath(&onNested), "TFrameA(Frame1)\\TFrameInner(Inner)\\");
    // The path describes what a control sits on, so the form itself has none.
    EXPECT_EQ(TVexaRegistryOptions::GetControlPath(&form), "");
    EXPECT_FALSE(TVexaRegistryOptions::GetApplicationKey().isEmpty());
}

#include "AlignBandTest.moc"

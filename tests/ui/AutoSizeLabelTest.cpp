/*
 * Checks that a label sets its own height from caption, description, image and width, and that its
 * background, highlight bar and scaling come out as configured. The fixture gives each test a
 * shown 300 x 400 host with a fixed pixel font, a DPI of 96 and a freshly ended label module, so
 * sizes do not depend on the screen or an earlier test. Expected heights are measured separately
 * through DrawHtmlText, and colours are read from single pixels of a grabbed image.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "framework/gui/SystemFont.h"
#include "platform/registry/Registry.h"
#include "tests/support/GuiTestApp.h"
#include "tests/support/Sandbox.h"
#include "ui/graphics/ColorMath.h"
#include "ui/label/AutoSizeLabel.h"

using namespace vexa::ui;

namespace {

class LabelTest : public ::testing::Test {
protected:
    // The DPI source is set before the module is ended, so whatever scaling state is built
    // afterwards starts from 96. The font size is in pixels for the same reason.
    void SetUp() override {
        vexa::test::GuiApp();
        SetMainScalerDpiSource([] { return 96; });
        ShutdownAutoSizeLabelModule();
        hostPtr_ = std::make_unique<AlignPanel>();
        host().resize(300, 400);
        QFont f;
        f.setFamily("DejaVu Sans");
        f.setPixelSize(12);
        host().setFont(f);
        host().show();
    }
    // The host goes before the module it may still use; the labels are locals of the test body and
    // are already gone by then.
    void TearDown() override {
        hostPtr_.reset();
        ShutdownAutoSizeLabelModule();
        SetMainScalerDpiSource({});
    }
    // The height the caption needs at the label's width, measured on its own.
    static int TextHeightAt(const TAutoSizeLabel& label, const QString& text, bool bold = false) {
        THtmlFont f;
        f.font = label.font();
        f.font.setBold(bold);
        // The text area is 3 pixels narrower on each side. No painter is passed, so the call only
        // measures and leaves the needed height in r.Bottom.
        TRectL r{0, 0, label.width() - 6, 0};
        DrawHtmlText(nullptr, f, text, TAlignment::taLeftJustify, r, true);
        return r.Bottom;
    }
    // Declared before the host, and so constructed earlier and destroyed later than it.
    vexa::test::Sandbox sandbox_;
    std::unique_ptr<AlignPanel> hostPtr_;
    AlignPanel& host() { return *hostPtr_; }
};

}  // namespace

TEST_F(LabelTest, HeightFollowsTextAndWidth) {
    TAutoSizeLabel label(&host());
    // The width already follows the host through docking at the top, although an empty label has
    // no height.
    EXPECT_EQ(label.height(), 0);  // nothing to show
    EXPECT_EQ(label.width(), 300);
    const QString text = "Die Ruhezeiten gelten für alle Verbindungen, die <B>keinen</B> eigenen Zeitplan haben.";
    label.SetCaption(text);
    const int wide = label.height();
    // The 6 is a space of 3 above and 3 below the text.
    EXPECT_EQ(wide, TextHeightAt(label, text) + 6);
    host().resize(120, 400);
    EXPECT_EQ(label.width(), 120);
    EXPECT_EQ(label.height(), TextHeightAt(label, text) + 6);
    EXPECT_GT(label.height(), wide);

    label.SetDescription("Zweite Zeile");
    // Once there is a description the caption is measured in bold, and 3 pixels separate the two
    // texts.
    EXPECT_EQ(label.height(),
              TextHeightAt(label, text, true) + 3 + TextHeightAt(label, "Zweite Zeile") + 6);
}

TEST_F(LabelTest, AlignRules) {
    TAutoSizeLabel label(&host());
    label.SetCaption("Text");
    label.SetAlign(TAlign::alClient);
    // Client alignment is not accepted; the label stays docked at the top, where it can choose its
    // own height.
    EXPECT_EQ(label.Align(), TAlign::alTop);
    label.SetAlign(TAlign::alLeft);
    label.resize(80, 200);
    host().Realign();
    EXPECT_EQ(label.height(), 400);  // docked left: the parent decides
}

TEST_F(LabelTest, ImageAndHighlightIndents) {
    TImageList images(32, 40);
    QImage glyph(32, 40, QImage::Format_ARGB32);
    glyph.fill(Qt::blue);
    images.Add(glyph);
    TAutoSizeLabel label(&host());
    label.SetImages(&images);
    label.SetImageIndex(0);
    label.SetDrawOption(TAutoSizeLabelDrawOption::dmNone);
    label.SetCaption("x");
    EXPECT_GE(label.height(), 40 + 6);
    EXPECT_EQ(label.CalcContentRect(false).left(), 3);  // not indented with dmNone
    label.SetDrawOption(TAutoSizeLabelDrawOption::dmImage);
    EXPECT_EQ(label.CalcContentRect(false).left(), 3 + 32 + 5);
    label.SetDrawOption(TAutoSizeLabelDrawOption::dmHighLight);
    label.SetHighLightColor(clNone);
    // The bar takes 6 pixels and the gap 5, so text starts at 14. With clNone the indent stays
    // although no bar is painted.
    EXPECT_EQ(label.CalcContentRect(false).left(), 3 + 6 + 5);
    label.SetLabelColor(clWhite);
    const QImage shot = label.grab().toImage();
    // x = 5 lies inside the bar's strip from 3 to 8, so this pixel tells whether a bar was drawn.
    EXPECT_EQ(shot.pixelColor(5, label.height() / 2), QColor(Qt::white));  // no bar drawn
    label.SetHighLightColor(clDefault);
    const QImage bar = label.grab().toImage();
    EXPECT_EQ(bar.pixelColor(5, label.height() / 2), ToQColor(kDefaultHighLight));
}

TEST_F(LabelTest, BackgroundEventCanSkipTheFill) {
    TAutoSizeLabel label(&host());
    label.SetCaption(" ");
    label.SetDescription("d");
    label.SetLabelColor(clRed);
    label.SetOnDrawBackground([](TAutoSizeLabel*, QPainter& canvas, bool& defaultDraw) {
        canvas.fillRect(QRect(0, 0, 1000, 1000), Qt::green);
        defaultDraw = false;
    });
    // The pixel at 1, 1 lies in the 3-pixel border outside the text, so it shows the background
    // alone.
    EXPECT_EQ(label.grab().toImage().pixelColor(1, 1), QColor(Qt::green));
    label.SetOnDrawBackground(nullptr);
    EXPECT_EQ(label.grab().toImage().pixelColor(1, 1), QColor(Qt::red));
    label.SetDrawOption(TAutoSizeLabelDrawOption::dmHighLightAndColor);
    const TColor tint = BlendColors(clRed, GreyOutColor(kDefaultHighLight, 0.2), 0.85);
    EXPECT_EQ(label.grab().toImage().pixelColor(1, 1), ToQColor(tint));
}

TEST_F(LabelTest, ScalerChangeRefitsEveryLabel) {
    TAutoSizeLabel a(&host()), b(&host());
    a.SetCaption("Erste");
    b.SetCaption("Zweite");
    const int before = a.height();
    AutoSizeLabelScaler().SetScalePercent(200);
    EXPECT_GT(a.height(), before);
    // Each caption fits on one line, so equal heights show that both labels were refitted, not
    // just the first.
    EXPECT_EQ(b.height(), a.height());
    EXPECT_EQ(vexa::gui::FontPixelHeight(a.font()), 12);  // the font itself stays
}

TEST_F(LabelTest, Screenshot) {
    host().resize(320, 200);
    TImageList images(24, 24);
    QImage glyph(24, 24, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is handed to the list.
        QPainter p(&glyph);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0, 120, 215));
        p.setPen(Qt::NoPen);
        p.drawEllipse(1, 1, 22, 22);
    }
    images.Add(glyph);
    TAutoSizeLabel info(&host());
    info.SetImages(&images);
    info.SetImageIndex(0);
    info.SetCaption("Ruhezeiten");
    info.SetDescription(
        "In den <B>Ruhezeiten</B> werden keine Mails gesendet. <FONT COLOR=#C00000>Achtung:</FONT> die Zeiten "
        "gelten&nbsp;täglich, auch am Wochen&shy;ende. <I>Kursiv</I>, <U>unterstrichen</U> und <S>gestrichen</S>.");
    TAutoSizeLabel bar(&host());
    bar.SetDrawOption(TAutoSizeLabelDrawOption::dmHighLightAndColor);
    bar.SetCaption("<FONT SIZE=12>Hinweis</FONT> mit Balken");
    bar.SetAlignment(TAlignment::taCenter);
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    info.show();
    bar.show();
    vexa::test::SaveWidgetPng(host(), "auto-size-label");
    // The image alone would need 24 + 6 = 30, so a greater height must come from the text.
    EXPECT_GT(info.height(), 30);
    EXPECT_EQ(bar.y(), info.height());
}

#include <gtest/gtest.h>

#include <QPainter>

#include "tests/support/GuiTestApp.h"
#include "ui/html/HtmlText.h"
#include "ui/html/HtmlTokenizer.h"

using namespace vexa::ui;

namespace {

// Every code unit 10 pixels wide (12 in bold), a line as high as the font's pixel size
// plus 4: exact numbers for the layout.
class FixedMeasurer : public TTextMeasurer {
public:
    int Width(const QFont& font, const QString& text) const override {
        return static_cast<int>(text.size()) * (font.bold() ? 12 : 10);
    }
    int Height(const QFont& font, const QString&) const override { return font.pixelSize() + 4; }
    int Ascent(const QFont& font) const override { return font.pixelSize(); }
};

THtmlFont StartFont() {
    THtmlFont f;
    f.font.setPixelSize(16);
    f.color = clBlack;
    return f;
}

std::vector<QString> Texts(const QString& text) {
    std::vector<QString> out;
    for (const auto& item : SplitHtmlText(NormalizeHtmlText(text))) out.push_back(item.fText);
    return out;
}

int Measure(const QString& text, int width, TAlignment align = TAlignment::taLeftJustify) {
    TRectL r{0, 0, width, -1};
    DrawHtmlText(nullptr, StartFont(), text, align, r, true, FixedMeasurer());
    return r.Bottom;
}

}  // namespace

TEST(HtmlTokenizer, NormalisationAndSplitting) {
    struct Case {
        QString text;
        std::vector<QString> items;
    } cases[] = {
        {"a b", {"a ", "b"}},
        {"<b>x</B>", {"<B>", "x", "</B>"}},
        {"<b >x", {"<b >", "x"}},  // blank before ">": not rewritten
        {"x&&&&y", {"x&y"}},
        {"a&nbsp;b c", {QString("a") + QChar(0xA0) + "b ", "c"}},
        {"Sil&shy;be", {QString("Sil") + QChar(0xAD), "be"}},
        {"a\r\nb", {"a", "<BR>", "b"}},
        {"a\nb", {"ab"}},
        {"x < y", {"x ", "< y"}},  // an unclosed tag stays text
        {"a > b", {"a ", ">", " ", "b"}},  // a lone ">" closes an empty tag: text
        {"<x<B>", {"<x", "<B>"}},
        {"well-known", {"well-", "known"}},
        {"a  b", {"a ", " ", "b"}},
        {"<font color=red>", {"<FONT color=red>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Texts(c.text), c.items) << c.text.toStdString();
    EXPECT_TRUE(SplitHtmlText(NormalizeHtmlText("\n\n")).empty());
}

TEST(HtmlTokenizer, FontTagAttributes) {
    THtmlFont f = StartFont();
    f.color = RGB(0x11, 0x22, 0x33);
    ApplyFontTag(f, " COLOR=#FF8000>");
    EXPECT_EQ(f.color, RGB(0xFF, 0x80, 0x00));
    f.color = RGB(0x11, 0x22, 0x33);
    ApplyFontTag(f, " color=\"ABCD\">");  // four digits keep blue
    EXPECT_EQ(f.color, RGB(0xAB, 0xCD, 0x33));
    f.color = RGB(0x11, 0x22, 0x33);
    ApplyFontTag(f, " color=ABC>");  // three digits: red AB, green from "C" alone, blue kept
    EXPECT_EQ(f.color, RGB(0xAB, 0x0C, 0x33));
    f.color = RGB(0x11, 0x22, 0x33);
    ApplyFontTag(f, " COLOR=#123>");
    EXPECT_EQ(f.color, RGB(0x12, 0x03, 0x33));
    f.color = RGB(0x11, 0x22, 0x33);
    ApplyFontTag(f, " COLOR=#12G4>");  // a pair that is not hexadecimal keeps its component
    EXPECT_EQ(f.color, RGB(0x12, 0x22, 0x33));

    struct Case {
        const char* tag;
        TColor color;
        int pixels;
    } cases[] = {
        {" COLOR=00FF00 SIZE=12>", RGB(0, 0xFF, 0), 16},    // a blank does not separate
        {" COLOR=00FF00,SIZE=12>", RGB(0, 0xFF, 0), 16},    // pixel size of 12 pt: 16
        {" COLOR=00FF00;SIZE=24>", RGB(0, 0xFF, 0), 32},
        {" COLOR=00FF00, SIZE=24>", RGB(0, 0xFF, 0), 16},   // " SIZE" matches nothing
        {" SIZE=x>", clBlack, 16},
    };
    for (const auto& c : cases) {
        THtmlFont g = StartFont();
        g.font.setPixelSize(16);
        ApplyFontTag(g, c.tag);
        EXPECT_EQ(g.color, c.color) << c.tag;
        EXPECT_EQ(g.font.pixelSize(), c.pixels) << c.tag;
    }
}

// A colour pair is read only when each of its characters is a hexadecimal digit; a sign or
// a blank inside keeps the start colour's byte (red is the lowest byte of $775500: 00).
TEST(HtmlTokenizer, FontColourPairsOfHexadecimalDigitsOnly) {
    const TColor start = 0x775500;
    struct Case {
        const char* tag;
        TColor color;
    } cases[] = {
        {" COLOR=#-1FFFF>", RGB(0x00, 0xFF, 0xFF)},  // "-1" is no pair: red stays
        {" COLOR=+FFFFF>", RGB(0x00, 0xFF, 0xFF)},
        {" COLOR=FF-1FF>", RGB(0xFF, 0x55, 0xFF)},
        {" COLOR=FFFF+F>", RGB(0xFF, 0xFF, 0x77)},
        {" COLOR=#12 345>", RGB(0x12, 0x55, 0x45)},  // " 3" is no pair: green stays
        {" COLOR=#1 2345>", RGB(0x00, 0x23, 0x45)},
        {" COLOR=#123>", RGB(0x12, 0x03, 0x77)},     // a single digit at the end counts
        {" COLOR=#12->", RGB(0x12, 0x55, 0x77)},     // a single sign at the end does not
        {" COLOR=#0x1234>", RGB(0x00, 0x12, 0x34)},  // "0X" is no pair either
        {" COLOR=#abcdef>", RGB(0xAB, 0xCD, 0xEF)},
        {" COLOR=#FFFFFF99>", RGB(0xFF, 0xFF, 0xFF)},
        {" COLOR=>", start},
    };
    for (const auto& c : cases) {
        THtmlFont f = StartFont();
        f.color = start;
        ApplyFontTag(f, c.tag);
        EXPECT_EQ(f.color, c.color) << c.tag;
    }
}

TEST(HtmlText, MeasuredHeights) {
    // Line height 20, glyphs 10 wide.
    EXPECT_EQ(Measure("one two", 200), 20);
    EXPECT_EQ(Measure("one two", 50), 40);                        // "one " fits, "two" wraps
    EXPECT_EQ(Measure("one&nbsp;two", 50), 40);                   // one item: wraps as a whole
    EXPECT_EQ(Measure("abcdefghij", 50), 40);                     // too wide: empty first line
    EXPECT_EQ(Measure("a<BR>", 200), 20);                         // a trailing break adds nothing
    EXPECT_EQ(Measure("a<BR><BR>b", 200), 60);                    // one empty line
    EXPECT_EQ(Measure("a\r\nb", 200), 40);
    EXPECT_EQ(Measure("<FONT SIZE=24>big</FONT>", 200), 36);      // 32 px + 4
    TRectL untouched{5, 6, 100, 77};
    DrawHtmlText(nullptr, StartFont(), "", TAlignment::taLeftJustify, untouched, true, FixedMeasurer());
    EXPECT_EQ(untouched.Bottom, 77);
    TRectL offset{5, 6, 105, 0};
    DrawHtmlText(nullptr, StartFont(), "x", TAlignment::taLeftJustify, offset, true, FixedMeasurer());
    EXPECT_EQ(offset.Bottom, 26);
}

namespace {

// Draws with the fixed metrics onto an image and reports the columns where ink is.
QImage Draw(const QString& text, int width, TAlignment align, THtmlFont font = StartFont()) {
    QImage image(width, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    TRectL r{0, 0, width, 0};
    DrawHtmlText(&painter, font, text, align, r, false, FixedMeasurer());
    return image;
}

bool InkIn(const QImage& image, QRect area, QRgb* colour = nullptr) {
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                if (colour) *colour = image.pixel(x, y);
                return true;
            }
    return false;
}

}  // namespace

TEST(HtmlText, DrawsColoursAlignmentAndSoftHyphens) {
    vexa::test::GuiApp();
    THtmlFont font = StartFont();
    font.font.setStyleStrategy(QFont::NoAntialias);
    // Red inside the FONT tag, the starting colour after it.
    const QImage coloured = Draw("<FONT COLOR=#FF0000>rrr</FONT> kkk", 300, TAlignment::taLeftJustify, font);
    QRgb inside = 0, after = 0;
    ASSERT_TRUE(InkIn(coloured, QRect(0, 0, 30, 20), &inside));
    ASSERT_TRUE(InkIn(coloured, QRect(40, 0, 30, 20), &after));
    EXPECT_EQ(qRed(inside), 255);
    EXPECT_EQ(qGreen(inside), 0);
    EXPECT_EQ(after, qRgb(0, 0, 0));

    // Right alignment: "ab" ends at the right edge (no trailing blank).
    const QImage right = Draw("ab", 100, TAlignment::taRightJustify, font);
    EXPECT_FALSE(InkIn(right, QRect(0, 0, 78, 20)));
    EXPECT_TRUE(InkIn(right, QRect(80, 0, 20, 20)));
    // A trailing blank keeps one blank free at the right edge.
    const QImage blank = Draw("ab ", 100, TAlignment::taRightJustify, font);
    EXPECT_TRUE(InkIn(blank, QRect(70, 0, 20, 20)));
    EXPECT_FALSE(InkIn(blank, QRect(91, 0, 9, 20)));

    // Soft hyphen: whole word in a wide line (no gap), hyphenated at a line end.
    EXPECT_EQ(Measure("Sil&shy;be", 300), 20);
    EXPECT_EQ(Measure("Sil&shy;be", 45), 40);
    auto rightmostInk = [](const QImage& image, int top, int bottom) {
        int right = -1;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) right = std::max(right, x);
        return right;
    };
    const QImage split = Draw("Sil&shy;be", 45, TAlignment::taLeftJustify, font);
    const QImage plain = Draw("Sil", 45, TAlignment::taLeftJustify, font);
    EXPECT_GT(rightmostInk(split, 0, 20), rightmostInk(plain, 0, 20));  // the hyphen ends line 1
    EXPECT_TRUE(InkIn(split, QRect(0, 20, 20, 20)));                    // "be" on line 2
}

TEST(HtmlText, FontTagRestoresTheFontBeforeBold) {
    vexa::test::GuiApp();
    // After </FONT> the text is no longer bold: widths 12 inside, 10 after.
    const QString text = "<FONT COLOR=#00FF00><B>aa </FONT>bb";
    std::vector<TTextItem> items = SplitHtmlText(NormalizeHtmlText(text));
    ASSERT_EQ(items.size(), 5u);
    // Measure the whole and the width where "bb" starts: bold "aa " is 36 wide.
    EXPECT_EQ(Measure(text + " cc", 36 + 30 + 20), 20);  // "bb " regular: 30 wide
    EXPECT_EQ(Measure(text + " cc", 36 + 30 + 19), 40);
    // An unclosed FONT tag: drawn in the font it was measured in (no crash, same lines).
    EXPECT_EQ(Measure("<FONT SIZE=24>x y", 15), 72);
}

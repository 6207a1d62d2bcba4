/*
 * Lays out marked-up text in two passes over one list of items. DrawHtmlText normalises and splits
 * the text, then OutToCanvas measures the items in order, giving each a position and wrapping at
 * the width. Lines are then shifted for alignment and moved to the rectangle's origin. The second
 * pass either finds the bottom edge or runs the same items through OutToCanvas again to paint
 * them. Tags change the shared font state in both passes, so that state is reset between them.
 */
#include "ui/html/HtmlText.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/gui/FaceSubstitution.h"
#include "ui/html/HtmlTokenizer.h"

namespace vexa::ui {
namespace {

constexpr QChar kSoftHyphen(0x00AD);

bool IsHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

// The digits at index and index + 1 as one hexadecimal number; a text that ends after the
// first digit reads that one alone (so "123" gives green 3). Every character must be a
// hexadecimal digit: a sign or a blank ("-1", "+F", " 3") is no number here, and the
// component stays as it was.
int HexPair(const QString& s, int index, int keep) {
    if (s.size() <= index) return keep;
    const QString pair = s.mid(index, 2);
    if (!std::all_of(pair.begin(), pair.end(), IsHexDigit)) return keep;
    return pair.toInt(nullptr, 16);
}

// The layout's font stack over the "canvas font" (the current state).
class FontStack {
public:
    // Keeps a reference to the caller's font state, so Pop changes that state directly; the state
    // must outlive the stack.
    explicit FontStack(THtmlFont& current) : fCurrent(current) {}
    void Push() { fStack.push_back(fCurrent); }
    void Pop() {
        // With nothing saved, a closing FONT tag leaves the font as it is.
        if (fStack.empty()) return;
        fCurrent = fStack.back();
        fStack.pop_back();
    }
    std::size_t Size() const { return fStack.size(); }
    void Truncate(std::size_t size) {
        while (fStack.size() > size) fStack.pop_back();
    }
    const THtmlFont& At(std::size_t i) const { return fStack[i]; }

private:
    THtmlFont& fCurrent;
    std::vector<THtmlFont> fStack;
};

// What both passes of OutToCanvas share; current is the same object the stack restores into, and
// painter may be null.
struct Layout {
    QPainter* painter;
    const TTextMeasurer& measurer;
    THtmlFont& current;
    FontStack& stack;
    int width;
};

// Handles one item in the current font. A known tag changes the state in either pass; text is
// measured and wrapped when calcOnly is set, else painted at the position found earlier.
void OutToCanvas(TTextItem& item, Layout& layout, bool calcOnly) {
    QFont& font = layout.current.font;
    // Tags are compared exactly, which relies on NormalizeHtmlText having put them in upper case.
    if (item.fMode == 1) {
        const QString& t = item.fText;
        if (t == QLatin1String("<B>")) return font.setBold(true);
        if (t == QLatin1String("<I>")) return font.setItalic(true);
        if (t == QLatin1String("<U>")) return font.setUnderline(true);
        if (t == QLatin1String("<S>")) return font.setStrikeOut(true);
        if (t == QLatin1String("</B>")) return font.setBold(false);
        if (t == QLatin1String("</I>")) return font.setItalic(false);
        if (t == QLatin1String("</U>")) return font.setUnderline(false);
        if (t == QLatin1String("</S>")) return font.setStrikeOut(false);
        if (t == QLatin1String("</FONT>")) return layout.stack.Pop();
        if (t.left(5) == QLatin1String("<FONT")) {
            // Saves the font before the tag changes it, so that the closing tag can bring it back.
            layout.stack.Push();
            ApplyFontTag(layout.current, t.mid(5));
            return;
        }
        if (t == QLatin1String("<BR>")) {
            // Moves down only while measuring, as painting reuses the stored positions. The tag
            // has no text of its own, so a sample string gives the line height, and its width of 0
            // lets the next item start at x 0.
            if (calcOnly) {
                item.fy += layout.measurer.Height(font, QStringLiteral("09gh"));
                item.fx = 0;
            }
            return;
        }
        // The change stays in the item, so alignment and the painting pass treat it as text too.
        item.fMode = 0;  // an unknown tag is text from now on
    }
    if (calcOnly) {
        item.fwidth = layout.measurer.Width(font, item.fText);
        item.fHeight = layout.measurer.Height(font, item.fText);
        // Trailing blanks don't count for wrapping. At x 62 in a width of 100, a word 36 wide with
        // a 4 wide blank still fits, since 98 is within 100.
        if (layout.measurer.Width(font, TrimRightControl(item.fText)) + item.fx > layout.width) {
            item.fy += item.fHeight;
            item.fx = 0;
        }
    } else if (layout.painter) {
        layout.painter->setFont(font);
        layout.painter->setPen(ToQColor(layout.current.color));
        // drawText places the baseline, while fy is the top of the line, so the ascent is added.
        layout.painter->drawText(QPointF(item.fx, item.fy + layout.measurer.Ascent(font)),
                                 VisibleText(TrimRightControl(item.fText)));
    }
}

}  // namespace

// At 96 pixels per inch, 9 points give 12 pixels, and 10 points give 13.33, rounded to 13.
int PointsToPixels(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

void ApplyFontTag(THtmlFont& state, const QString& afterFont) {
    for (const QString& part : FontTagParts(afterFont)) {
        if (part.startsWith(QLatin1String("COLOR="), Qt::CaseInsensitive)) {
            QString value = part;
            value.remove(QLatin1Char('#'));
            // The "#" is already gone, so cutting the six characters of "COLOR=" leaves the
            // digits: "Color=#FF8000" gives 255, 128, 0. A short value such as "FF" sets red and
            // keeps the old green and blue.
            value = TrimControl(value.toUpper().mid(6));
            const TColor old = state.color;
            const int r = HexPair(value, 0, GetRValue(old));
            const int g = HexPair(value, 2, GetGValue(old));
            const int b = HexPair(value, 4, GetBValue(old));
            state.color = RGB(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
        } else if (part.startsWith(QLatin1String("FACE="), Qt::CaseInsensitive)) {
            const QString face = TrimControl(part.mid(5));
            const QString installed = gui::ResolveInstalledFace(face);
            // When no installed face is found, the name from the tag is kept and Qt picks the
            // match.
            state.font.setFamily(installed.isEmpty() ? face : installed);
        } else if (part.startsWith(QLatin1String("SIZE="), Qt::CaseInsensitive)) {
            bool ok = false;
            const int size = part.mid(5).toInt(&ok);
            // Sizes are whole points; zero, negative or non-numeric values leave the size
            // unchanged.
            if (ok && size > 0) state.font.setPixelSize(PointsToPixels(size));
        }
    }
}

void DrawHtmlText(QPainter* painter, const THtmlFont& startFont, const QString& AText, TAlignment AAlignment,
                  TRectL& ARect, bool ACalcOnly, const TTextMeasurer& measurer) {
    THtmlFont current = startFont;
    FontStack stack(current);
    try {
        stack.Push();  // A
        std::vector<TTextItem> items = SplitHtmlText(NormalizeHtmlText(AText));
        if (items.empty()) return;
        stack.Push();  // B
        Layout layout{painter, measurer, current, stack, ARect.Right - ARect.Left};

        // The first item has no predecessor and starts at 0, 0; the layout stays relative to that
        // origin until the rectangle's corner is added.
        OutToCanvas(items[0], layout, true);
        for (std::size_t i = 1; i < items.size(); ++i) {
            TTextItem& prev = items[i - 1];
            TTextItem& item = items[i];
            item.fx = prev.fx + prev.fwidth;
            item.fy = prev.fy;
            OutToCanvas(item, layout, true);
            // A larger fy means this item wrapped or is a <BR>, so the previous one ends its line.
            // Trimming its blanks keeps them out of the alignment width, while a soft hyphen
            // survives and shows as a hyphen.
            if (item.fy > prev.fy) {
                prev.fLastInLine = true;
                prev.fText = TrimControl(prev.fText);
                prev.fwidth = measurer.Width(current.font, prev.fText);
            } else if (prev.fText.endsWith(kSoftHyphen)) {
                prev.fText.chop(1);
                item.fx -= measurer.Width(current.font, QString(kSoftHyphen));
            }
        }

        if (AAlignment != TAlignment::taLeftJustify) {
            const int width = ARect.Right - ARect.Left;
            std::size_t i = 0;
            while (i < items.size()) {
                if (items[i].fMode != 0) {
                    ++i;
                    continue;
                }
                // Collects text items with the same fy as one line. Tags are skipped, and the
                // break leaves i on the first item of the next line.
                const int y = items[i].fy;
                std::vector<std::size_t> line;
                for (; i < items.size(); ++i) {
                    if (items[i].fMode != 0) continue;
                    if (items[i].fy != y) break;
                    line.push_back(i);
                }
                int lineRight = 0;
                for (std::size_t n : line) lineRight = std::max(lineRight, items[n].fx + items[n].fwidth);
                // For a width of 200 and a line ending at 150, right alignment shifts by 50 and
                // centring by 25.
                const int offset = AAlignment == TAlignment::taRightJustify ? width - lineRight : (width - lineRight) / 2;
                for (std::size_t n : line) items[n].fx += offset;
            }
        }

        if (ARect.Left != 0 || ARect.Top != 0) {
            for (TTextItem& item : items) {
                if (item.fMode != 0) continue;
                item.fx += ARect.Left;
                item.fy += ARect.Top;
            }
        }

        // Back to the starting font (entry B) however many FONT tags were left open, so
        // the text is drawn in the fonts it was measured in.
        stack.Truncate(2);
        stack.Pop();

        if (ACalcOnly) {
            // Starts at the top edge and counts text items only, so a <BR> at the very end adds no
            // height.
            int bottom = ARect.Top;
            for (const TTextItem& item : items) {
                if (item.fMode == 0) bottom = std::max(bottom, item.fy + item.fHeight);
            }
            ARect.Bottom = bottom;
        } else {
            // OutToCanvas sets font and pen, so the caller's painter state is saved around the
            // pass.
            if (painter) painter->save();
            for (TTextItem& item : items) OutToCanvas(item, layout, false);
            if (painter) painter->restore();
        }
    } catch (...) {
        // broken input never fails the caller
    }
}

}  // namespace vexa::ui

#pragma once
#include <QString>
#include <vector>

namespace vexa::ui {

// One piece of marked-up text: a word with the break character that ended it, or a tag
// with its angle brackets. Positions and extents are filled by the layout.
struct TTextItem {
    QString fText;
    int fMode = 0;  // 0 text, 1 tag
    int fx = 0, fy = 0, fwidth = 0, fHeight = 0;
    bool fLastInLine = false;
};

// Collapses ampersand runs, turns carriage returns into <BR>, drops line feeds, maps
// &shy; and &nbsp; and writes the known tags in upper case (all without regard to case).
QString NormalizeHtmlText(const QString& text);
// Splits normalised text into items; breaks after a blank, "-" or a soft hyphen outside
// a tag; an unclosed tag stays text.
std::vector<TTextItem> SplitHtmlText(const QString& normalized);

// The attribute parts of a FONT tag (text after "<FONT"), as the tag's rules split them.
std::vector<QString> FontTagParts(const QString& afterFont);

// Trims blanks and control characters (code units up to U+0020) at both ends / the end.
QString TrimControl(const QString& s);
QString TrimRightControl(const QString& s);

}  // namespace vexa::ui

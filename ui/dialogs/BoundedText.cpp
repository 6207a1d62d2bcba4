#include "ui/dialogs/BoundedText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace vexa::ui {

namespace {

// "…" as the box shows it after a cut text.
constexpr char16_t kEllipsis = u'\u2026';
// Code units looked at on either side of a cut for the start of a character.
constexpr qsizetype kLookBack = 32;

std::size_t utf8Bytes(char32_t codePoint) {
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint < 0x10000) return 3;
    return 4;
}

// Whether a box's layout ends a line (or a tab stop's piece) at the character.
bool endsLine(char32_t codePoint) {
    switch (codePoint) {
        case u'\n': case u'\r': case u'\t': case u'\v': case u'\f':
        case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString BoundedShownText(const QString& text, std::size_t maxBytes, int maxLines) {
    // A UTF-16 code unit is at most 3 bytes of UTF-8 and ends at most one line: a short
    // text is never measured.
    const qsizetype size = text.size();
    if (static_cast<std::size_t>(size) * 3 <= maxBytes && size < maxLines) return text;
    std::size_t bytes = 0;
    int breaks = 0;
    qsizetype cut = 0;
    while (cut < size) {
        const QChar c = text.at(cut);
        qsizetype units = 1;
        char32_t codePoint = c.unicode();
        std::size_t width = 0;
        if (c.isHighSurrogate() && cut + 1 < size && text.at(cut + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, text.at(cut + 1));
            units = 2;
        } else if (c == u'\r' && cut + 1 < size && text.at(cut + 1) == u'\n') {
            units = 2;  // one break
            width = 2;
        }
        if (width == 0) width = utf8Bytes(codePoint);
        // The break that would begin line maxLines + 1 is cut with what follows it.
        if (endsLine(codePoint) && ++breaks >= maxLines) break;
        const std::size_t next = bytes + width;
        if (next > maxBytes) break;
        bytes = next;
        cut += units;
    }
    if (cut >= size) return text;
    // Back to the start of the character (a letter with its accents, an emoji sequence)
    // that the bound would split. Only the surroundings are looked at: the finder reads
    // its whole text first.
    const qsizetype from = std::max<qsizetype>(0, cut - kLookBack);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text.mid(from, cut - from + kLookBack));
    characters.setPosition(cut - from);
    if (!characters.isAtBoundary()) {
        const qsizetype start = characters.toPreviousBoundary();
        if (start > 0) cut = from + start;
    }
    QString shown = text.left(cut);
    shown.append(QChar(kEllipsis));
    return shown;
}

QString OneLineShownText(const QString& text, int maxChars) {
    QString shown = text.left(maxChars + 1);
    if (shown.size() > maxChars) {
        qsizetype cut = std::max(maxChars - 1, 0);
        if (cut > 0 && shown.at(cut - 1).isHighSurrogate()) --cut;
        shown.truncate(cut);
        shown.append(QChar(kEllipsis));
    }
    for (QChar& c : shown) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QChar(u' ');
    }
    return shown;
}

}  // namespace vexa::ui

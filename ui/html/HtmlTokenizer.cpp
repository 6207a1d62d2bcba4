/*
 * Turns markup into a flat list of text and tag items for the layout. NormalizeHtmlText must run
 * first, because SplitHtmlText knows only plain characters and angle brackets, and the layout
 * compares tags in upper case. FontTagParts later splits the inside of a FONT tag.
 */
#include "ui/html/HtmlTokenizer.h"

namespace vexa::ui {
namespace {

constexpr QChar kSoftHyphen(0x00AD);
constexpr QChar kNoBreakSpace(0x00A0);

bool IsBreak(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('-') || c == kSoftHyphen; }

}  // namespace

QString TrimControl(const QString& s) {
    int start = 0, end = static_cast<int>(s.size());
    while (start < end && s[start].unicode() <= 0x20) ++start;
    while (end > start && s[end - 1].unicode() <= 0x20) --end;
    return s.mid(start, end - start);
}

QString TrimRightControl(const QString& s) {
    // Leading blanks stay, because they take up room on the line.
    int end = static_cast<int>(s.size());
    while (end > 0 && s[end - 1].unicode() <= 0x20) --end;
    return s.left(end);
}

QString NormalizeHtmlText(const QString& text) {
    QString s = text;
    while (s.contains(QLatin1String("&&"))) s.replace(QLatin1String("&&"), QLatin1String("&"));
    s.remove(QChar(10));
    // Replacing a tag by itself looks pointless, but the search ignores case, so "<br>" becomes
    // "<BR>".
    s.replace(QLatin1String("<BR>"), QLatin1String("<BR>"), Qt::CaseInsensitive);
    // Line feeds are already gone, so a CR LF pair gives one break and a lone line feed gives
    // none.
    s.replace(QChar(13), QLatin1String("<BR>"));
    s.replace(QLatin1String("&shy;"), QString(kSoftHyphen), Qt::CaseInsensitive);
    // A no-break space is not in IsBreak, so the words around it stay in one item.
    s.replace(QLatin1String("&nbsp;"), QString(kNoBreakSpace), Qt::CaseInsensitive);
    for (const char* tag : {"<B>", "<U>", "<S>", "<I>", "<FONT ", "</B>", "</U>", "</S>", "</I>", "</FONT>"}) {
        s.replace(QLatin1String(tag), QLatin1String(tag), Qt::CaseInsensitive);
    }
    return s;
}

// "a-b <B>c</B>" gives "a-", "b ", "<B>", "c" and "</B>".
std::vector<TTextItem> SplitHtmlText(const QString& normalized) {
    std::vector<TTextItem> items;
    QString buffer;
    bool inTag = false;
    auto add = [&](int mode) {
        TTextItem item;
        item.fText = buffer;
        item.fMode = mode;
        items.push_back(item);
        buffer.clear();
    };
    for (const QChar c : normalized) {
        // Blanks and hyphens inside a tag don't split it, so a FONT tag with its attributes stays
        // one item.
        if (!inTag && IsBreak(c)) {
            buffer += c;
            add(0);
        } else if (c == QLatin1Char('<')) {
            // Text before the tag is flushed first; a tag still open at this point becomes text.
            if (!buffer.isEmpty()) add(0);
            buffer = QStringLiteral("<");
            inTag = true;
        } else if (c == QLatin1Char('>')) {
            buffer += c;
            // A ">" without a "<" also ends a tag item, which the layout turns back into text as
            // an unknown tag.
            add(1);
            inTag = false;
        } else {
            buffer += c;
        }
    }
    if (!buffer.isEmpty()) add(0);
    return items;
}

// For COLOR="#FF0000";SIZE="9"> the parts are COLOR=#FF0000 and SIZE=9.
std::vector<QString> FontTagParts(const QString& afterFont) {
    QString s = TrimControl(afterFont.left(200));
    s.chop(1);  // the ">"
    s = TrimControl(s);
    s.remove(QLatin1Char('"'));
    while (s.contains(QLatin1String("  "))) {
        s.replace(QLatin1String("  "), QLatin1String(" "));
        s = TrimControl(s);
    }
    std::vector<QString> parts;
    QString part;
    for (const QChar c : s) {
        if (c == QLatin1Char(',') || c == QLatin1Char(';')) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no separator after it; empty input still gives one empty part.
    parts.push_back(part);
    return parts;
}

}  // namespace vexa::ui

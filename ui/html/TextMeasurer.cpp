/*
 * Measures text through QFontMetrics, with soft hyphens swapped for hyphens so that widths match
 * what is drawn.
 */
#include "ui/html/TextMeasurer.h"

#include <QFontMetrics>

namespace vexa::ui {

QString VisibleText(const QString& text) {
    QString visible = text;
    visible.replace(QChar(0x00AD), QLatin1Char('-'));
    return visible;
}

int TTextMeasurer::Width(const QFont& font, const QString& text) const {
    return QFontMetrics(font).horizontalAdvance(VisibleText(text));
}

// The text is ignored: height depends on the font alone, so items in one font are equally high.
int TTextMeasurer::Height(const QFont& font, const QString&) const { return QFontMetrics(font).height(); }

int TTextMeasurer::Ascent(const QFont& font) const { return QFontMetrics(font).ascent(); }

const TTextMeasurer& DefaultTextMeasurer() {
    static const TTextMeasurer measurer;
    return measurer;
}

}  // namespace vexa::ui

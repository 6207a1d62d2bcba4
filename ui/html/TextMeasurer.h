#pragma once
#include <QFont>
#include <QString>

namespace vexa::ui {

// Every text extent of the mini-HTML layout comes from here, so tests can pin metrics.
// A soft hyphen measures (and draws) as a hyphen, as the platform's text output shows it.
class TTextMeasurer {
public:
    virtual ~TTextMeasurer() = default;
    virtual int Width(const QFont& font, const QString& text) const;
    virtual int Height(const QFont& font, const QString& text) const;
    virtual int Ascent(const QFont& font) const;
};

const TTextMeasurer& DefaultTextMeasurer();

// The text as drawn: soft hyphens shown as hyphens.
QString VisibleText(const QString& text);

}  // namespace vexa::ui

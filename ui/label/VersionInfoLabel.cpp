/*
 * Copies the caption that ::vexa::TVersionInfoLabel works out into the QLabel text each time
 * CaptionChanged runs, and paints that text itself only while the label is disabled.
 */
#include "ui/label/VersionInfoLabel.h"

#include <QPainter>
#include <QStyle>

#include "ui/graphics/Color.h"

namespace vexa::ui {

TVersionInfoLabel::TVersionInfoLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    CaptionChanged();
}

void TVersionInfoLabel::SetAutoSize(bool value) {
    fAutoSize = value;
    if (fAutoSize) adjustSize();
}

void TVersionInfoLabel::CaptionChanged() {
    setText(QString::fromStdString(Caption()));
    if (fAutoSize) adjustSize();
}

void TVersionInfoLabel::paintEvent(QPaintEvent* event) {
    if (isEnabled()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int flags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    // The highlight copy goes first, so the shadow text covers it where the two overlap and stays
    // readable.
    painter.setPen(ToQColor(clBtnHighlight));
    painter.drawText(r.translated(1, 1), flags, text());
    painter.setPen(ToQColor(clBtnShadow));
    painter.drawText(r, flags, text());
}

}  // namespace vexa::ui

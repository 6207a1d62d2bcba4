/*
 * Wraps a label in a frameless scroll area that reports the label's own height for a width, so
 * scrolling starts only when the layout grants less.
 */
#include "ui/dialogs/ContentScroller.h"

#include <QLabel>
#include <QScrollBar>

#include <algorithm>

namespace vexa::ui {

namespace {
// Lines the content keeps however small the box is made.
constexpr int kMinimumLines = 3;
}  // namespace

TContentScroller::TContentScroller(QLabel& label, QWidget* parent) : QScrollArea(parent), label_(label) {
    setObjectName(QStringLiteral("vx_ContentScroller"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The resizable label follows the viewport's width and wraps, so only vertical scrolling is
    // needed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The box's background shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    label_.setAutoFillBackground(false);
    // The scroll area takes ownership of the label here.
    setWidget(&label_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize TContentScroller::sizeHint() const {
    const QSize label = label_.sizeHint();
    return {label.width(), heightForWidth(label.width())};
}

// At a line spacing of 16 the floor is 48 pixels, but a text only 16 high asks for just 16.
QSize TContentScroller::minimumSizeHint() const {
    const int lines = label_.fontMetrics().lineSpacing() * kMinimumLines;
    return {label_.minimumSizeHint().width(), std::min(lines, heightForWidth(label_.sizeHint().width()))};
}

int TContentScroller::heightForWidth(int width) const { return label_.heightForWidth(width); }

}  // namespace vexa::ui

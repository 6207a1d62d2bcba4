#pragma once
#include <QScrollArea>

class QLabel;

namespace vexa::ui {

// The content text of a message box: as large as its word-wrapped text while the box
// fits the screen, and scrolling inside the box when the text is longer (a list of sixty
// connection names), so that the box can be kept in the work area with its buttons.
class TContentScroller : public QScrollArea {
public:
    TContentScroller(QLabel& label, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QLabel& label_;
};

}  // namespace vexa::ui

#pragma once
#include <QComboBox>

namespace vexa {

// The window's list of connections. A name longer than the closed list is wide ends in
// "…" there too (the open list cuts its entries itself), so that a long name never
// looks like a shorter one.
class TConnectionsCombo : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vexa

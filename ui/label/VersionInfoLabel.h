#pragma once
#include <QLabel>
#include <QObject>

#include "framework/version/VerInfo.h"

namespace vexa::ui {

// The version component as a member of a window: owned by the window like any other
// component, it feeds the version labels registered with it.
class TVerInfoComponent : public QObject, public ::vexa::TVerInfo {
    Q_OBJECT
public:
    explicit TVerInfoComponent(QObject* owner) : QObject(owner) {}
};

// A label showing one item of a TVerInfo (LabelType, the file version by default),
// through DisplayFormat when that is not blank. The text is plain: an ampersand or an
// angle bracket in a description is shown as it is. The shadow settings are kept with
// the label and do not change its drawing; like every label, a disabled one is drawn
// engraved (the text in the button shadow colour over a button-highlight copy one pixel
// down and right).
class TVersionInfoLabel : public QLabel, public ::vexa::TVersionInfoLabel {
    Q_OBJECT
public:
    explicit TVersionInfoLabel(QWidget* parent = nullptr);

    // The shadow settings, not QFrame's shadow style.
    using ::vexa::TVersionInfoLabel::Shadow;

    // The label's own auto-size: its width follows the text (on by default).
    bool AutoSize() const { return fAutoSize; }
    void SetAutoSize(bool value);

protected:
    void CaptionChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool fAutoSize = true;
};

}  // namespace vexa::ui

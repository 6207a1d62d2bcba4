#pragma once
#include "ui/layout/AlignPanel.h"

namespace vexa::ui {

// A frame: a reusable group of controls placed on forms. Registry paths name a frame by
// its class and object name.
class TCustomFrame : public AlignPanel {
    Q_OBJECT
public:
    using AlignPanel::AlignPanel;
};

}  // namespace vexa::ui
